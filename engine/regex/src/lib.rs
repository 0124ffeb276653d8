//! A small C ABI over Debian's `regex` crate (byte-oriented, Unicode classes, linear-time matching)
//! and `aho-corasick`, for engine/src/pattern.cpp and engine/src/surface.cpp.
//!
//! Texts cross as (pointer, length) pairs and may hold any bytes; patterns must be UTF-8. Objects
//! are created by `*_new`, owned by the caller and released by the matching `*_free`; every object
//! may be searched from many threads at once (the crates keep one search cache per thread). Error
//! texts are allocated here and released with `zr_text_free`. Nothing here unwinds: the library is
//! built with `panic = "abort"`.

use std::os::raw::c_void;

use aho_corasick::{AhoCorasick, AhoCorasickBuilder, MatchKind};
use regex::bytes::{Regex, RegexBuilder, RegexSet, RegexSetBuilder};
use regex_syntax::hir::{self, Hir, HirKind};

/// A byte range owned by someone else (or, for error texts, by this library).
#[repr(C)]
pub struct ZrText {
    pub ptr: *const u8,
    pub len: usize,
}

/// Sizes of what a pattern may compile to and of the lazy DFA cache each thread keeps for it.
#[repr(C)]
pub struct ZrLimits {
    pub size: usize,
    pub dfa_size: usize,
}

pub struct ZrRegex {
    re: Regex,
    /// For a pattern with a Unicode word boundary: the pattern without it (see
    /// `without_unicode_boundaries`), which the lazy DFA runs on any text. A match of the pattern
    /// is a match of this one at the same start, so no match of the pattern starts before this
    /// one's leftmost match: the exact search (an NFA simulation once it meets non-ASCII text)
    /// starts there instead of crawling the stretch before it.
    skip: Option<Regex>,
}

pub struct ZrSet {
    set: RegexSet,
}

pub struct ZrLiterals {
    ac: AhoCorasick,
}

const UNSET: usize = usize::MAX;

unsafe fn bytes<'a>(t: &ZrText) -> &'a [u8] {
    if t.len == 0 || t.ptr.is_null() {
        &[]
    } else {
        std::slice::from_raw_parts(t.ptr, t.len)
    }
}

unsafe fn give_error(out: *mut ZrText, message: String) {
    if out.is_null() {
        return;
    }
    let boxed = message.into_bytes().into_boxed_slice();
    let len = boxed.len();
    *out = ZrText { ptr: Box::into_raw(boxed) as *const u8, len };
}

/// The engine's message on one line: a parse error's own line, without the echo of the pattern.
fn engine_message(e: &regex::Error) -> String {
    let text = e.to_string();
    match text.lines().find_map(|l| l.strip_prefix("error: ")) {
        Some(line) => line.to_string(),
        None => text.lines().map(str::trim).collect::<Vec<_>>().join(" "),
    }
}

unsafe fn pattern_str<'a>(t: &ZrText, error: *mut ZrText) -> Option<&'a str> {
    match std::str::from_utf8(bytes(t)) {
        Ok(s) => Some(s),
        Err(_) => {
            give_error(error, "pattern is not valid UTF-8".to_string());
            None
        }
    }
}

#[no_mangle]
pub unsafe extern "C" fn zr_text_free(t: ZrText) {
    if !t.ptr.is_null() {
        drop(Box::from_raw(std::ptr::slice_from_raw_parts_mut(t.ptr as *mut u8, t.len)));
    }
}

/// Compiles `pattern`; null and an error text on failure.
#[no_mangle]
pub unsafe extern "C" fn zr_regex_new(pattern: ZrText, limits: ZrLimits, error: *mut ZrText) -> *mut ZrRegex {
    let p = match pattern_str(&pattern, error) {
        Some(p) => p,
        None => return std::ptr::null_mut(),
    };
    match RegexBuilder::new(p).size_limit(limits.size).dfa_size_limit(limits.dfa_size).build() {
        Ok(re) => {
            let skip = skip_regex(p, &limits);
            Box::into_raw(Box::new(ZrRegex { re, skip }))
        }
        Err(e) => {
            give_error(error, engine_message(&e));
            std::ptr::null_mut()
        }
    }
}

#[no_mangle]
pub unsafe extern "C" fn zr_regex_free(re: *mut ZrRegex) {
    if !re.is_null() {
        drop(Box::from_raw(re));
    }
}

/// The number of capture groups, the whole match (group 0) included.
#[no_mangle]
pub unsafe extern "C" fn zr_regex_groups(re: *const ZrRegex) -> usize {
    (*re).re.captures_len()
}

/// The number of the group named `name`, or -1.
#[no_mangle]
pub unsafe extern "C" fn zr_regex_group_index(re: *const ZrRegex, name: ZrText) -> isize {
    let name = match std::str::from_utf8(bytes(&name)) {
        Ok(n) => n,
        Err(_) => return -1,
    };
    (*re).re.capture_names().position(|n| n == Some(name)).map_or(-1, |i| i as isize)
}

fn has_unicode_boundary(h: &Hir) -> bool {
    match h.kind() {
        HirKind::WordBoundary(hir::WordBoundary::Unicode) | HirKind::WordBoundary(hir::WordBoundary::UnicodeNegate) => {
            true
        }
        HirKind::Repetition(r) => has_unicode_boundary(&r.hir),
        HirKind::Group(g) => has_unicode_boundary(&g.hir),
        HirKind::Concat(v) | HirKind::Alternation(v) => v.iter().any(has_unicode_boundary),
        _ => false,
    }
}

fn skip_regex(pattern: &str, limits: &ZrLimits) -> Option<Regex> {
    let h = regex_syntax::ParserBuilder::new().allow_invalid_utf8(true).build().parse(pattern).ok()?;
    if !has_unicode_boundary(&h) {
        return None;
    }
    let loose = without_unicode_boundaries(h).to_string();
    RegexBuilder::new(&loose).size_limit(limits.size).dfa_size_limit(limits.dfa_size).build().ok()
}

/// Where the exact search may start: `start`, or later when the loose pattern proves no match
/// starts before; none when the loose pattern (and so the pattern) has no match at all.
/// The exact search then begins one character before that match, not on it: the engine reads no
/// left context at the position a search starts from, and a word boundary there depends on it. No
/// match can start on that character (the loose pattern has none there).
fn search_start(re: &ZrRegex, text: &[u8], start: usize) -> Option<usize> {
    let skip = match &re.skip {
        Some(skip) => skip,
        None => return Some(start),
    };
    let mut at = skip.find_at(text, start)?.start();
    if at > start {
        at -= 1;
        while at > start && (text[at] & 0xC0) == 0x80 {
            at -= 1;
        }
    }
    Some(at)
}

/// The leftmost-first match at or after `start`: writes its start and end to `span[0..2]`.
#[no_mangle]
pub unsafe extern "C" fn zr_regex_find_at(re: *const ZrRegex, text: ZrText, start: usize, span: *mut usize) -> bool {
    let text = bytes(&text);
    let start = match search_start(&*re, text, start) {
        Some(s) => s,
        None => return false,
    };
    match (*re).re.find_at(text, start) {
        Some(m) => {
            *span = m.start();
            *span.add(1) = m.end();
            true
        }
        None => false,
    }
}

/// As `zr_regex_find_at`, with every group: `slots` holds 2 * `zr_regex_groups` places, a group that
/// took no part gets SIZE_MAX twice.
#[no_mangle]
pub unsafe extern "C" fn zr_regex_captures_at(re: *const ZrRegex, text: ZrText, start: usize, slots: *mut usize) -> bool {
    let text = bytes(&text);
    let start = match search_start(&*re, text, start) {
        Some(s) => s,
        None => return false,
    };
    let re = &(*re).re;
    let mut locations = re.capture_locations();
    if re.captures_read_at(&mut locations, text, start).is_none() {
        return false;
    }
    for i in 0..locations.len() {
        let (s, e) = locations.get(i).unwrap_or((UNSET, UNSET));
        *slots.add(2 * i) = s;
        *slots.add(2 * i + 1) = e;
    }
    true
}

/// The pattern with its Unicode word-boundary assertions dropped: it matches wherever the pattern
/// does (and maybe elsewhere), and the lazy DFA can run it on any text, which it cannot do with a
/// Unicode `\b` once a non-ASCII byte comes.
fn without_unicode_boundaries(h: Hir) -> Hir {
    match h.into_kind() {
        HirKind::WordBoundary(hir::WordBoundary::Unicode) | HirKind::WordBoundary(hir::WordBoundary::UnicodeNegate) => {
            Hir::empty()
        }
        HirKind::WordBoundary(w) => Hir::word_boundary(w),
        HirKind::Empty => Hir::empty(),
        HirKind::Literal(l) => Hir::literal(l),
        HirKind::Class(c) => Hir::class(c),
        HirKind::Anchor(a) => Hir::anchor(a),
        HirKind::Repetition(mut r) => {
            r.hir = Box::new(without_unicode_boundaries(*r.hir));
            Hir::repetition(r)
        }
        HirKind::Group(mut g) => {
            g.hir = Box::new(without_unicode_boundaries(*g.hir));
            Hir::group(g)
        }
        HirKind::Concat(v) => Hir::concat(v.into_iter().map(without_unicode_boundaries).collect()),
        HirKind::Alternation(v) => Hir::alternation(v.into_iter().map(without_unicode_boundaries).collect()),
    }
}

/// A set of `count` patterns searched together. With `loose`, each pattern is first widened as
/// `without_unicode_boundaries` does, so that the set answers "may match" in one DFA pass.
#[no_mangle]
pub unsafe extern "C" fn zr_set_new(
    patterns: *const ZrText,
    count: usize,
    loose: bool,
    limits: ZrLimits,
    error: *mut ZrText,
) -> *mut ZrSet {
    let mut sources = Vec::with_capacity(count);
    for i in 0..count {
        let p = match pattern_str(&*patterns.add(i), error) {
            Some(p) => p,
            None => return std::ptr::null_mut(),
        };
        if !loose {
            sources.push(p.to_string());
            continue;
        }
        match regex_syntax::ParserBuilder::new().allow_invalid_utf8(true).build().parse(p) {
            Ok(h) => sources.push(without_unicode_boundaries(h).to_string()),
            Err(e) => {
                give_error(error, engine_message(&regex::Error::Syntax(e.to_string())));
                return std::ptr::null_mut();
            }
        }
    }
    match RegexSetBuilder::new(&sources).size_limit(limits.size).dfa_size_limit(limits.dfa_size).build() {
        Ok(set) => Box::into_raw(Box::new(ZrSet { set })),
        Err(e) => {
            give_error(error, engine_message(&e));
            std::ptr::null_mut()
        }
    }
}

#[no_mangle]
pub unsafe extern "C" fn zr_set_free(set: *mut ZrSet) {
    if !set.is_null() {
        drop(Box::from_raw(set));
    }
}

/// Marks in `matched[0..count]` (1 or 0) which patterns match somewhere in `text`; returns how many do.
#[no_mangle]
pub unsafe extern "C" fn zr_set_matches(set: *const ZrSet, text: ZrText, matched: *mut u8) -> usize {
    let m = (*set).set.matches(bytes(&text));
    let mut n = 0;
    for i in 0..m.len() {
        let hit = m.matched(i);
        *matched.add(i) = hit as u8;
        n += hit as usize;
    }
    n
}

/// An automaton over `count` literal byte strings, for finding every occurrence of all of them.
#[no_mangle]
pub unsafe extern "C" fn zr_literals_new(needles: *const ZrText, count: usize) -> *mut ZrLiterals {
    let list: Vec<&[u8]> = (0..count).map(|i| bytes(&*needles.add(i))).collect();
    let ac = AhoCorasickBuilder::new().match_kind(MatchKind::Standard).dfa(true).build(&list);
    Box::into_raw(Box::new(ZrLiterals { ac }))
}

#[no_mangle]
pub unsafe extern "C" fn zr_literals_free(literals: *mut ZrLiterals) {
    if !literals.is_null() {
        drop(Box::from_raw(literals));
    }
}

/// Calls `found(context, needle, start, end)` for every occurrence of every needle in `text`,
/// overlapping ones included, in order of their ends.
#[no_mangle]
pub unsafe extern "C" fn zr_literals_find_all(
    literals: *const ZrLiterals,
    text: ZrText,
    context: *mut c_void,
    found: extern "C" fn(*mut c_void, usize, usize, usize),
) {
    for m in (*literals).ac.find_overlapping_iter(bytes(&text)) {
        found(context, m.pattern(), m.start(), m.end());
    }
}
