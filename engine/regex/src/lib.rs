//! A small C ABI over Debian's `regex` crate (byte-oriented, Unicode classes, linear-time matching)
//! and `aho-corasick`, for engine/src/pattern.cpp and engine/src/surface.cpp.
//!
//! Texts cross as (pointer, length) pairs and may hold any bytes; patterns must be UTF-8. Objects
//! are created by `*_new`, owned by the caller and released by the matching `*_free`; every object
//! may be searched from many threads at once (the crates keep one search cache per thread). Error
//! texts are allocated here and released with `zr_text_free`. Nothing here unwinds: the library is
//! built with `panic = "abort"`.

use std::cell::UnsafeCell;
use std::collections::HashMap;
use std::os::raw::c_void;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex, Once};
use std::time::{Duration, Instant};

use aho_corasick::{AhoCorasick, AhoCorasickBuilder, MatchKind};
use regex::bytes::{Regex, RegexBuilder, RegexSet, RegexSetBuilder};
use regex_syntax::hir::literal::Literals;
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
    /// starts there instead of crawling the stretch before it. Compiled on first use: a search that
    /// `word_ends` or `word_run` answers never needs it.
    skip: Option<Lazy>,
    /// For a pattern whose match can begin with an assertion about the character before it (`\b`,
    /// `\B`, `^`): the pattern behind one character, `(?s:.)(?:pattern)`, and behind one byte of
    /// any value, for a malformed byte before, compiled on first use. The engine misreads such an
    /// assertion where a search starts past offset 0 (it takes the starting point for the start of
    /// the text, or reads the byte before it as ASCII), so a search from `at > 0` that depends on it
    /// runs one of these from the character before: that character needs no context, and the
    /// pattern's own assertions then sit inside the searched text, where the engine reads them
    /// right.
    resume: Option<[Lazy; 2]>,
    /// Whether `^` or `\A` can be tested at the start of a match (past offset 0 the engine reads
    /// it as true whatever comes before).
    line_start_at_start: bool,
    /// For a pattern with a Unicode word boundary that cannot match empty and whose matches are at
    /// most `anchored_len` bytes long: `\A(?s:.)(?:pattern)` and its one-byte form, compiled on
    /// first use. Run on the text from the character before a place where the loose pattern
    /// matches, it says whether the pattern matches right there, in time bounded by that length,
    /// instead of crawling on to the next match through the NFA simulation.
    anchored: Option<[Lazy; 2]>,
    anchored_len: usize,
    /// For such a pattern whose matches have no length bound (or a long one): `\A[C]*`, where `C`
    /// holds every character the pattern can match. No match starting at a place reaches past the
    /// run of those characters there, so the anchored check runs on that run and the character
    /// after it; its length is what the check costs.
    alphabet: Option<Lazy>,
    /// Whether `$` or `\z` may be tested: the pattern then reads the end of the text, wherever
    /// that is.
    reads_end: bool,
    /// For a pattern whose Unicode word boundaries all stand at its ends: a search the lazy DFA
    /// runs on any valid UTF-8 text (see `WordEnds`).
    word_ends: Option<WordEnds>,
    /// For a pattern whose every match holds something quick to find and is bounded around it:
    /// the stretches a search of all matches needs to read (see `Windows`).
    windows: Option<Windows>,
    /// For a pattern that is one class of word characters repeated between word boundaries: a
    /// search of valid UTF-8 without the engine (see `WordRun`).
    word_run: Option<WordRun>,
}

/// A pattern that is one class of word characters repeated between Unicode word boundaries
/// (`\b\d{3,5}\b`). Whatever the repetition takes, a boundary after it holds only where the next
/// character is no word character, so its matches are the whole runs of word characters that hold
/// that class alone, in a number the repetition allows: found by reading the runs, one call per
/// text instead of one engine search (forward and back) per match.
struct WordRun {
    /// For each byte: `OF_CLASS` for the ASCII characters of the class, `MAY_BEGIN` for those and
    /// the first bytes of longer characters of the class.
    kind: [u8; 256],
    class: hir::ClassUnicode,
    fewest: usize,
    most: Option<usize>,
}

/// A pattern whose Unicode word boundaries all stand at its ends, searched without them: one first,
/// before a word character, is a test of the character before a match; one last, after a word
/// character, says that the character after the match is no word character: the search reads its
/// first byte as part of the match and gives it back. The lazy DFA then runs the whole search, where with the
/// boundaries it gives up at the first non-ASCII byte. Only for valid UTF-8: a malformed byte after
/// a match is no word character to the pattern, and the search here would take it for the first
/// byte of one.
struct WordEnds {
    /// Whether the pattern begins with `\b`.
    leading: bool,
    /// The pattern without its first boundary, each last one read as the first byte of a character
    /// that may follow it, or the end (`after_word`). Where its leftmost-first match took a way that
    /// holds for the pattern, the pattern's match starts there too and takes the same way; where
    /// that way ends in a boundary, the match holds the first byte of the character after the
    /// pattern's.
    reading: Regex,
    /// Where a match ends in a character that is no word character, which way it took: the way
    /// that gave it (`\A` and the pattern with its ways that end in a boundary dropped), or the
    /// first that ends in a boundary (with only those, read as in `reading`). Compiled on first
    /// use; `without` is none where every way through the pattern ends in a boundary.
    without: Option<Lazy>,
    only: Lazy,
    /// The ASCII characters a match of the pattern may end with (or more): a match of `reading`
    /// that ends in another one that is no word character read it for a boundary.
    last_chars: [bool; 128],
}

/// The ASCII characters a match of `h` may end with, or more, and whether it may be empty.
fn last_chars(h: &Hir) -> ([bool; 128], bool) {
    let mut set = [false; 128];
    let mut mark = |lo: u32, hi: u32| (lo..=hi.min(0x7F)).for_each(|b| set[b as usize] = true);
    match h.kind() {
        HirKind::Empty | HirKind::Anchor(_) | HirKind::WordBoundary(_) => return (set, true),
        HirKind::Literal(hir::Literal::Unicode(c)) => mark(*c as u32, *c as u32),
        HirKind::Literal(hir::Literal::Byte(b)) => mark(*b as u32, *b as u32),
        HirKind::Class(hir::Class::Unicode(c)) => c.iter().for_each(|r| mark(r.start() as u32, r.end() as u32)),
        HirKind::Class(hir::Class::Bytes(c)) => c.iter().for_each(|r| mark(r.start() as u32, r.end() as u32)),
        HirKind::Group(g) => return last_chars(&g.hir),
        HirKind::Repetition(r) => {
            let (inner, empty) = last_chars(&r.hir);
            return (inner, empty || fewest(&r.kind) == 0);
        }
        HirKind::Concat(v) => {
            for part in v.iter().rev() {
                let (inner, empty) = last_chars(part);
                (0..128).for_each(|b| set[b] |= inner[b]);
                if !empty {
                    return (set, false);
                }
            }
            return (set, true);
        }
        HirKind::Alternation(v) => {
            let mut any_empty = false;
            for branch in v {
                let (inner, empty) = last_chars(branch);
                (0..128).for_each(|b| set[b] |= inner[b]);
                any_empty |= empty;
            }
            return (set, any_empty);
        }
    }
    (set, false)
}

#[derive(Clone, Copy, PartialEq)]
enum WordEndsForm {
    Reading,
    Without,
    Only,
}

/// The class of word characters, `\w`: parsed once.
fn word_class() -> hir::ClassUnicode {
    static WORD: Mutex<Option<hir::ClassUnicode>> = Mutex::new(None);
    let mut word = WORD.lock().unwrap_or_else(|poisoned| poisoned.into_inner());
    word.get_or_insert_with(|| match regex_syntax::Parser::new().parse(r"\w").map(|h| h.into_kind()) {
        Ok(HirKind::Class(hir::Class::Unicode(c))) => c,
        _ => hir::ClassUnicode::empty(),
    })
    .clone()
}

fn word_only(c: &hir::ClassUnicode, word: &hir::ClassUnicode) -> bool {
    let mut rest = c.clone();
    rest.difference(word);
    c.ranges().len() > 0 && rest.ranges().is_empty()
}

/// Whether every match of `h` ends (or, with `first`, begins) with a word character.
fn word_at_edge(h: &Hir, first: bool, word: &hir::ClassUnicode) -> bool {
    match h.kind() {
        HirKind::Literal(hir::Literal::Unicode(c)) => regex_syntax::is_word_character(*c),
        HirKind::Class(hir::Class::Unicode(c)) => word_only(c, word),
        HirKind::Group(g) => word_at_edge(&g.hir, first, word),
        HirKind::Repetition(r) => fewest(&r.kind) > 0 && word_at_edge(&r.hir, first, word),
        HirKind::Concat(v) => {
            let edge = if first { v.first() } else { v.last() };
            edge.map_or(false, |part| word_at_edge(part, first, word))
        }
        HirKind::Alternation(v) => v.iter().all(|branch| word_at_edge(branch, first, word)),
        _ => false,
    }
}

/// Whether some part of `h`, at any depth, is one that `is` holds for.
fn anywhere(h: &Hir, is: &dyn Fn(&HirKind) -> bool) -> bool {
    is(h.kind())
        || match h.kind() {
            HirKind::Repetition(r) => anywhere(&r.hir, is),
            HirKind::Group(g) => anywhere(&g.hir, is),
            HirKind::Concat(v) | HirKind::Alternation(v) => v.iter().any(|part| anywhere(part, is)),
            _ => false,
        }
}

fn has_assertion(h: &Hir) -> bool {
    anywhere(h, &|kind| matches!(kind, HirKind::Anchor(_) | HirKind::WordBoundary(_)))
}

/// The fewest times a repetition repeats.
fn fewest(kind: &hir::RepetitionKind) -> usize {
    use regex_syntax::hir::{RepetitionKind, RepetitionRange};
    match kind {
        RepetitionKind::ZeroOrOne | RepetitionKind::ZeroOrMore => 0,
        RepetitionKind::OneOrMore => 1,
        RepetitionKind::Range(RepetitionRange::Exactly(m))
        | RepetitionKind::Range(RepetitionRange::AtLeast(m))
        | RepetitionKind::Range(RepetitionRange::Bounded(m, _)) => *m as usize,
    }
}

/// `h` in a group of its own, as the parser leaves every alternation: the printer relies on it.
fn grouped(h: Hir) -> Hir {
    Hir::group(hir::Group { kind: hir::GroupKind::NonCapturing, hir: Box::new(h) })
}

/// The first byte of a character that may follow a word boundary after a word character: an ASCII
/// one that is no word character, or any byte that may begin a longer one (the search tells apart
/// those that begin word characters). A class of every Unicode character that is no word character would do
/// without that test, but it makes the DFA too large to stay in the processor's caches.
fn after_word() -> hir::ClassBytes {
    let ranges = [(0x00, b'/'), (b':', b'@'), (b'[', b'^'), (b'`', b'`'), (b'{', 0x7F), (0xC0, 0xFF)];
    hir::ClassBytes::new(ranges.iter().map(|&(a, b)| hir::ClassBytesRange::new(a, b)))
}

/// Whether some way through `h` (which ends the pattern when `last`) ends without a word boundary,
/// for a pattern `word_ends_form` takes.
fn ends_plain(h: &Hir, last: bool) -> bool {
    match h.kind() {
        HirKind::Repetition(r) if has_assertion(&r.hir) => true,  // a last `(?:..\b)?` may be left out
        HirKind::Group(g) => ends_plain(&g.hir, last),
        HirKind::Alternation(v) => v.iter().any(|branch| ends_plain(branch, last)),
        HirKind::Concat(v) => match v.last() {
            Some(part) if matches!(part.kind(), HirKind::WordBoundary(_)) => false,
            Some(part) => ends_plain(part, last),
            None => last,
        },
        _ => last,
    }
}

/// Matches nothing.
fn never() -> Hir {
    grouped(Hir::concat(vec![Hir::anchor(hir::Anchor::EndText), Hir::literal(hir::Literal::Unicode('x'))]))
}

/// `h` in one of the forms of `WordEnds`, where `last` says that `h` ends the pattern; none where a
/// Unicode word boundary stands elsewhere than last and after a word character, or `h` holds
/// another assertion.
fn word_ends_form(h: &Hir, last: bool, form: WordEndsForm, word: &hir::ClassUnicode) -> Option<Hir> {
    let plain = |h: &Hir| if last && form == WordEndsForm::Only { never() } else { h.clone() };
    match h.kind() {
        HirKind::Anchor(_) | HirKind::WordBoundary(_) => None,
        HirKind::Empty | HirKind::Literal(_) | HirKind::Class(_) => Some(plain(h)),
        HirKind::Repetition(r) if !has_assertion(&r.hir) => Some(plain(h)),
        HirKind::Repetition(r) => {
            if !last || r.kind != hir::RepetitionKind::ZeroOrOne {
                return None;
            }
            let inner = word_ends_form(&r.hir, true, form, word)?;
            // With only the ways that end in a boundary, the way around the part is gone.
            Some(if form == WordEndsForm::Only {
                inner
            } else {
                Hir::repetition(hir::Repetition { kind: r.kind.clone(), greedy: r.greedy, hir: Box::new(grouped(inner)) })
            })
        }
        HirKind::Group(g) => Some(grouped(word_ends_form(&g.hir, last, form, word)?)),
        HirKind::Alternation(v) => Some(grouped(Hir::alternation(
            v.iter().map(|branch| word_ends_form(branch, last, form, word)).collect::<Option<Vec<_>>>()?,
        ))),
        HirKind::Concat(v) => {
            let mut out = Vec::with_capacity(v.len());
            for (i, part) in v.iter().enumerate() {
                let is_last = last && i + 1 == v.len();
                if matches!(part.kind(), HirKind::WordBoundary(hir::WordBoundary::Unicode)) {
                    if !is_last || i == 0 || !word_at_edge(&v[i - 1], false, word) {
                        return None;
                    }
                    out.push(match form {
                        WordEndsForm::Without => never(),
                        _ => grouped(Hir::alternation(vec![Hir::class(hir::Class::Bytes(after_word())), Hir::anchor(hir::Anchor::EndText)])),
                    });
                } else {
                    out.push(word_ends_form(part, is_last, form, word)?);
                }
            }
            Some(Hir::concat(out))
        }
    }
}

fn word_ends(h: &Hir, limits: &ZrLimits) -> Option<WordEnds> {
    if !h.is_always_utf8() || h.is_match_empty() || !has_unicode_boundary(h) {
        return None;
    }
    let word = word_class();
    let (body, leading) = match h.kind() {
        HirKind::Concat(v) if matches!(v[0].kind(), HirKind::WordBoundary(hir::WordBoundary::Unicode)) => {
            let rest = Hir::concat(v[1..].to_vec());
            if !word_at_edge(&rest, true, &word) {
                return None;
            }
            (rest, true)
        }
        _ => (h.clone(), false),
    };
    let form = |form| word_ends_form(&body, true, form, &word);
    let reading = form(WordEndsForm::Reading)?.to_string();
    let anchored = |h: Hir| Lazy::new(format!("\\A(?:{})", h), limits);
    Some(WordEnds {
        leading,
        reading: RegexBuilder::new(&reading).size_limit(limits.size).dfa_size_limit(limits.dfa_size).build().ok()?,
        without: if ends_plain(&body, true) { Some(anchored(form(WordEndsForm::Without)?)) } else { None },
        only: anchored(form(WordEndsForm::Only)?),
        last_chars: match last_chars(&body) {
            (set, false) => set,
            (_, true) => [true; 128],
        },
    })
}

/// The pattern's leftmost-first match at or after `start` in valid UTF-8 `text`, or none when the
/// way a match took cannot be told apart or a form of it does not compile (the caller then searches
/// as for any pattern).
fn word_ends_find(plan: &WordEnds, text: &[u8], start: usize) -> Option<Option<(usize, usize)>> {
    let mut from = start;
    loop {
        let m = match plan.reading.find_at(text, from) {
            Some(m) => m,
            None => return Some(None),
        };
        let (s, end) = (m.start(), m.end());
        if plan.leading && s > 0 && char_before(text, s).1.map_or(false, is_word) {
            // Nor does a match start further on in this run of word characters: each has one before it.
            let mut q = s;
            while let Some(c) = char_at(text, q).filter(|&c| is_word(c)) {
                q += c.len_utf8();
            }
            from = q;
            continue;
        }
        if end < text.len() && text[end] & 0xC0 == 0x80 {
            // The way ended in a boundary, on the first byte of the character after the match: unless
            // that is a word character, where the boundary does not hold and the general search
            // decides.
            return match char_at(text, end - 1) {
                Some(c) if !is_word(c) => Some(Some((s, end - 1))),
                _ => None,
            };
        }
        let last = text[end - 1];
        if last >= 0x80 || last.is_ascii_alphanumeric() || last == b'_' {
            // The way ended in a character of the pattern's, or in a boundary at the end of the text.
            return Some(Some((s, end)));
        }
        // An ASCII character that is no word character: the pattern's own, or the one a boundary read.
        if !plan.last_chars[last as usize] {
            return Some(Some((s, end - 1)));
        }
        let end_of = |lazy: &Lazy| lazy.get().map(|re| re.find(&text[s..]).map(|m| s + m.end()));
        let plain = match &plan.without {
            Some(without) => end_of(without)?,
            None => None,
        };
        if plain != Some(end) {
            return Some(Some((s, end - 1)));
        }
        return match end_of(&plan.only)? {
            Some(e) if e == end => None,
            _ => Some(Some((s, end))),
        };
    }
}

const OF_CLASS: u8 = 1;
const MAY_BEGIN: u8 = 2;

/// The class of the one character `h` matches, for a literal or a class of characters.
fn one_char_class(h: &Hir) -> Option<hir::ClassUnicode> {
    match h.kind() {
        HirKind::Literal(hir::Literal::Unicode(c)) => Some(hir::ClassUnicode::new([hir::ClassUnicodeRange::new(*c, *c)])),
        HirKind::Class(hir::Class::Unicode(c)) => Some(c.clone()),
        _ => None,
    }
}

fn word_run(h: &Hir) -> Option<WordRun> {
    use regex_syntax::hir::{RepetitionKind, RepetitionRange};
    let unwrap = |h: &Hir| -> Hir {
        let mut h = h.clone();
        while let HirKind::Group(g) = h.kind() {
            h = (*g.hir).clone();
        }
        h
    };
    let parts = match unwrap(h).into_kind() {
        HirKind::Concat(v) if v.len() == 3 => v,
        _ => return None,
    };
    let boundary = |h: &Hir| matches!(h.kind(), HirKind::WordBoundary(hir::WordBoundary::Unicode));
    if !boundary(&parts[0]) || !boundary(&parts[2]) {
        return None;
    }
    let r = match unwrap(&parts[1]).into_kind() {
        HirKind::Repetition(r) => r,
        _ => return None,
    };
    let most = match r.kind {
        RepetitionKind::ZeroOrOne => Some(1),
        RepetitionKind::Range(RepetitionRange::Exactly(n)) | RepetitionKind::Range(RepetitionRange::Bounded(_, n)) => Some(n as usize),
        _ => None,
    };
    let class = one_char_class(&unwrap(&r.hir))?;
    if fewest(&r.kind) == 0 || !word_only(&class, &word_class()) {
        return None;
    }
    let mut kind = [0u8; 256];
    for b in 0..128u8 {
        if class_holds(&class, b as char) {
            kind[b as usize] |= OF_CLASS | MAY_BEGIN;
        }
    }
    // The first bytes of a range's characters are those of its ends and all between.
    let first = |c: char| c.encode_utf8(&mut [0u8; 4]).as_bytes()[0];
    for r in class.ranges().iter().filter(|r| r.end() as u32 >= 0x80) {
        let lo = char::from_u32((r.start() as u32).max(0x80)).unwrap_or(r.start());
        (first(lo)..=first(r.end())).for_each(|b| kind[b as usize] |= MAY_BEGIN);
    }
    Some(WordRun { kind, class, fewest: fewest(&r.kind), most })
}

/// The character that starts at `at` in valid UTF-8 and its length.
#[inline(always)]
fn decode(text: &[u8], at: usize) -> (u32, usize) {
    let b = text[at] as u32;
    let next = |i: usize| (text[at + i] & 0x3F) as u32;
    match b {
        0..=0x7F => (b, 1),
        0x80..=0xDF => ((b & 0x1F) << 6 | next(1), 2),
        0xE0..=0xEF => ((b & 0x0F) << 12 | next(1) << 6 | next(2), 3),
        _ => ((b & 0x07) << 18 | next(1) << 12 | next(2) << 6 | next(3), 4),
    }
}

/// Whether `c` is in `class` (its ranges in order).
fn class_holds(class: &hir::ClassUnicode, c: char) -> bool {
    use std::cmp::Ordering;
    class
        .ranges()
        .binary_search_by(|r| match (r.end() < c, r.start() > c) {
            (true, _) => Ordering::Less,
            (_, true) => Ordering::Greater,
            _ => Ordering::Equal,
        })
        .is_ok()
}

/// The first match at or after `start` in valid UTF-8 `text`: the first run of characters of the
/// class that no word character stands next to, of a length the repetition allows. The bytes that
/// cannot begin a character of the class are passed over a table lookup each.
fn word_run_find(plan: &WordRun, text: &[u8], start: usize) -> Option<(usize, usize)> {
    let n = text.len();
    let mut at = start;
    loop {
        while at < n && plan.kind[text[at] as usize] & MAY_BEGIN == 0 {
            at += 1;
        }
        if at == n {
            return None;
        }
        // A character that may be of the class: the run of them from here.
        let run = at;
        let mut chars = 0usize;
        while at < n {
            let b = text[at];
            if b < 0x80 {
                if plan.kind[b as usize] & OF_CLASS == 0 {
                    break;
                }
                at += 1;
            } else {
                let (c, len) = decode(text, at);
                if !char::from_u32(c).map_or(false, |c| class_holds(&plan.class, c)) {
                    break;
                }
                at += len;
            }
            chars += 1;
        }
        if chars == 0 {
            // Not of the class after all: past it.
            at += decode(text, at).1;
            continue;
        }
        let before = run > 0 && char_before(text, run).1.map_or(false, is_word);
        let after = char_at(text, at).map_or(false, is_word);
        if !before && !after && chars >= plan.fewest && plan.most.map_or(true, |most| chars <= most) {
            return Some((run, at));
        }
    }
}

/// Something every match of a pattern holds that is quick to find in a text, and what bounds the
/// matches around it: where one is found, the matches holding it start and end near it, so a search
/// of all matches reads only the stretches around such places and the engine never reads the rest.
struct Windows {
    anchor: Anchor,
    /// The most bytes a match takes, if the pattern bounds it.
    len: Option<usize>,
    /// The bytes a match's characters are written with (see `alphabet_len`): a match lies within
    /// one run of them, so the run around a place bounds the matches holding it too. None where
    /// such runs would span most prose (spaces and most small letters among them).
    alphabet: Option<[bool; 256]>,
    /// The bytes of each set that every match holds a byte of (see `required_bytes`), narrowest
    /// first: a stretch that misses one holds no match and is not searched.
    needs: Vec<Vec<u8>>,
    /// For a pattern without assertions whose every match begins with the anchor's run, but is
    /// too long for windows (`\d{2}-\d{3}\s` and a town's name of up to three words):
    /// `\A(?:pattern)`, compiled on first use. A match then starts in a run, no further in than
    /// its last `n` bytes, so it is tried at each of those starts alone, and reads no more than the
    /// longest match; a search of a window could not be cut, and would read on to the end of the
    /// text wherever it failed.
    starts: Option<Lazy>,
    /// The classes of the characters every match begins with, one by one (`\d`, `\d`, `-`, ...): a
    /// start whose characters are not of them is passed over without the engine.
    first_chars: Vec<CharClass>,
}

/// A class of characters, with a table for ASCII ones.
struct CharClass {
    ascii: [bool; 128],
    class: hir::ClassUnicode,
}

impl CharClass {
    fn new(class: hir::ClassUnicode) -> CharClass {
        let mut ascii = [false; 128];
        for r in class.ranges() {
            for c in r.start() as u32..=(r.end() as u32).min(0x7F) {
                ascii[c as usize] = true;
            }
        }
        CharClass { ascii, class }
    }
}

/// Most characters `first_chars` gives.
const MAX_FIRST_CHARS: usize = 8;

/// The classes of the characters every match of `h` begins with, as far as its first parts match
/// one character each time.
fn first_chars(h: &Hir) -> Vec<CharClass> {
    use regex_syntax::hir::{RepetitionKind, RepetitionRange};
    let parts = match h.kind() {
        HirKind::Group(g) => return first_chars(&g.hir),
        HirKind::Concat(v) => v.as_slice(),
        _ => std::slice::from_ref(h),
    };
    let mut out = Vec::new();
    for part in parts {
        let (class, times, whole) = match part.kind() {
            HirKind::Repetition(r) => match (one_char_class(&r.hir), &r.kind) {
                (Some(c), RepetitionKind::Range(RepetitionRange::Exactly(n))) => (c, *n as usize, true),
                (Some(c), kind) => (c, fewest(kind), false),
                (None, _) => break,
            },
            _ => match one_char_class(part) {
                Some(c) => (c, 1, true),
                None => break,
            },
        };
        for _ in 0..times.min(MAX_FIRST_CHARS - out.len()) {
            out.push(CharClass::new(class.clone()));
        }
        if !whole || out.len() == MAX_FIRST_CHARS {
            break;
        }
    }
    out
}

/// Whether the characters from `at` on are of `classes`, one by one.
fn begins_with(text: &[u8], mut at: usize, classes: &[CharClass]) -> bool {
    for class in classes {
        match text.get(at) {
            Some(&b) if b < 0x80 => {
                if !class.ascii[b as usize] {
                    return false;
                }
                at += 1;
            }
            Some(_) => match char_at(text, at) {
                Some(c) if class_holds(&class.class, c) => at += c.len_utf8(),
                _ => return false,
            },
            None => return false,
        }
    }
    true
}

enum Anchor {
    /// At least `n` bytes of a narrow set in a row (the digits of an 11-digit number and the
    /// spaces between them, say), looked for one byte in `n` at a time.
    Run { member: [bool; 256], n: usize },
    /// One of a few bytes that prose seldom holds (`@`, `%`), found with a byte search.
    Byte(AhoCorasick),
}

/// Longest match bound used: a longer one makes windows that cover most texts.
const MAX_WINDOWED_LEN: usize = 128;

/// Longest match bound of a pattern whose matches are tried at the starts of runs alone (see
/// `Windows::starts`).
const MAX_STARTS_LEN: usize = 1024;

/// Shortest run worth looking for: shorter ones occur in most texts.
const MIN_WINDOW_RUN: usize = 6;

/// Most bytes of one run taken as one place: a longer run is taken in pieces, so that the search
/// of all matches reads it once.
const MAX_ANCHOR_RUN: usize = 1024;

/// Farthest a run of the alphabet is followed from a place; past it, it bounds nothing.
const MAX_REACH: usize = 256;

/// Longest window that neighbouring places are joined into.
const MAX_JOINED: usize = 4096;

/// Text read before the windows are judged: where they covered more than half of it, the rest is
/// searched whole (finding the places then costs more than it saves).
const JUDGE_AFTER: usize = 4096;

/// Whether prose seldom holds the byte: none of ASCII letters, digits, spaces, common punctuation
/// or the bytes of other scripts.
fn rare_byte(b: u8) -> bool {
    b.is_ascii_punctuation() && !b".,-'\"()/:;".contains(&b)
}

/// Whether a run of bytes of the set is worth looking for: a short one only where the set holds
/// neither spaces nor small letters, as prose does.
fn worth_a_run(set: &ByteSet, n: usize) -> bool {
    let prose = |b: u8| byte_set_holds(set, b);
    n >= MIN_WINDOW_RUN || (n >= MIN_RUN && !prose(b' ') && !(b'a'..=b'z').any(prose))
}

/// The run every match of `h` begins with: the bytes of its first parts, as long as their set stays
/// narrow and free of spaces and small letters, and their fewest number.
fn leading_run(h: &Hir) -> Option<(ByteSet, usize)> {
    let parts = match h.kind() {
        HirKind::Group(g) => return leading_run(&g.hir),
        HirKind::Concat(v) => v,
        _ => return None,
    };
    let ascii = |set: &ByteSet| set[0].count_ones() + set[1].count_ones();
    let mut run = ([0u64; 4], 0usize);
    for part in parts {
        let (bytes, n) = alphabet_len(part);
        let mut joined = run.0;
        (0..4).for_each(|i| joined[i] |= bytes[i]);
        let prose = |b: u8| byte_set_holds(&joined, b);
        if ascii(&joined) > NARROW || prose(b' ') || (b'a'..=b'z').any(prose) {
            break;
        }
        run = (joined, run.1 + n);
    }
    Some(run).filter(|(set, n)| worth_a_run(set, *n))
}

fn windows(h: &Hir, source: &str, limits: &ZrLimits) -> Option<Windows> {
    if h.is_match_empty() {
        return None;
    }
    let len = max_len(h).filter(|&n| n <= MAX_WINDOWED_LEN);
    let (bytes, _) = alphabet_len(h);
    let small = (b'a'..=b'z').filter(|&b| byte_set_holds(&bytes, b)).count();
    let alphabet = (!byte_set_holds(&bytes, b' ') || small < 13).then(|| byte_table(&bytes));
    let mut sets = Vec::new();
    required_bytes(h, &mut sets);
    sets.sort_by_key(byte_set_size);
    let needs: Vec<Vec<u8>> = sets.iter().map(|set| (0..=255u8).filter(|&b| byte_set_holds(set, b)).collect()).collect();
    if len.is_none() && alphabet.is_none() {
        // (Each start tried reads at most the longest match: the search stays linear.)
        if has_assertion(h) || !h.is_always_utf8() || max_len(h).map_or(true, |n| n > MAX_STARTS_LEN) {
            return None;
        }
        let (set, n) = leading_run(h).filter(|(_, n)| *n <= MAX_ANCHOR_RUN / 4)?;
        let anchor = Anchor::Run { member: byte_table(&set), n };
        let starts = Some(Lazy::new(format!("\\A(?:{})", source), limits));
        return Some(Windows { anchor, len, alphabet, needs, starts, first_chars: first_chars(h) });
    }
    let rare = needs.iter().filter(|bytes| bytes.len() <= 3 && bytes.iter().all(|&b| rare_byte(b))).min_by_key(|bytes| bytes.len());
    let anchor = match rare {
        Some(bytes) => Anchor::Byte(AhoCorasickBuilder::new().build(bytes.iter().map(|b| [*b]))),
        None => {
            let mut runs = Vec::new();
            required_runs(h, &mut runs);
            // Shorter runs do where the set holds neither spaces nor small letters, as prose does.
            let (set, n) = runs
                .into_iter()
                .filter(|(set, n)| worth_a_run(set, *n))
                // A run is found in pieces of `MAX_ANCHOR_RUN` bytes, each holding many places.
                .filter(|(_, n)| *n <= MAX_ANCHOR_RUN / 4)
                .max_by_key(|(_, n)| *n)?;
            Anchor::Run { member: byte_table(&set), n }
        }
    };
    Some(Windows { anchor, len, alphabet, needs, starts: None, first_chars: Vec::new() })
}

impl Windows {
    /// The first place at or after `at` that a match starting there or later can hold: where it
    /// starts, the earliest end of a match holding it, and the last start of one.
    fn place(&self, text: &[u8], at: usize) -> Option<(usize, usize, usize)> {
        let (member, n) = match &self.anchor {
            Anchor::Byte(ac) => {
                let q = at + ac.find(&text[at.min(text.len())..])?.start();
                return Some((q, q + 1, q));
            }
            Anchor::Run { member, n } => (member, *n),
        };
        let mut i = at;
        loop {
            // A run of `n` from `i` on holds the byte at `i + n - 1`.
            let probe = i.checked_add(n - 1).filter(|&p| p < text.len())?;
            if !member[text[probe] as usize] {
                i = probe + 1;
                continue;
            }
            let mut start = probe;
            while start > i && member[text[start - 1] as usize] {
                start -= 1;
            }
            let mut end = probe + 1;
            while end < text.len() && end - start < MAX_ANCHOR_RUN && member[text[end] as usize] {
                end += 1;
            }
            if end - start >= n {
                return Some((start, start + n, end - n));
            }
            i = end + 1;
        }
    }

    /// The stretch to search for the matches holding the first place at or after `at`: `(from,
    /// last, end)`, where no match starts in `at..from`, and a search of `text[..end]` from `from`
    /// finds the matches that start at or before `last` as a search of the whole text does (any
    /// match it finds, where `end` is the end of the text).
    /// `walked` holds a stretch of bytes known to be the alphabet's, from one call to the next: the
    /// places of one run of them (an IBAN's groups) are not each walked to its end.
    fn window(&self, text: &[u8], at: usize, walked: &mut (usize, usize)) -> Option<(usize, usize, usize)> {
        let (start, first_end, last) = self.place(text, at)?;
        let mut from = at;
        let mut end = text.len();
        if let Some(len) = self.len {
            // A match holding the place starts at most its length before the earliest end, and one
            // starting at `last` reads no further than its length on.
            from = from.max(first_end.saturating_sub(len));
            end = end.min(last + len);
        }
        if let Some(alphabet) = &self.alphabet {
            // Nor does a match reach out of the run of its alphabet's bytes around the place.
            let mut q = start;
            while q > from && start - q < MAX_REACH && alphabet[text[q - 1] as usize] {
                q -= 1;
            }
            if q == from || !alphabet[text[q - 1] as usize] {
                from = q;
            }
            let mut r = last;
            if walked.0 <= r && r < walked.1 {
                r = walked.1.min(end).min(last + MAX_REACH);
            }
            while r < end && r - last < MAX_REACH && alphabet[text[r] as usize] {
                r += 1;
            }
            *walked = (last, r);
            if r == end || !alphabet[text[r] as usize] {
                end = r;
            }
        }
        if end < text.len() {
            // A character after the match, for an assertion there.
            end = text.len().min(end + 4);
            while end < text.len() && text[end] & 0xC0 == 0x80 {
                end += 1;
            }
        }
        Some((from, last, end))
    }
}

/// Every match of a windowed pattern in order, given to `found`: the stretches around the places
/// its matches hold are searched, each cut where the matches that can start in it end, and no match
/// starts outside them.
fn find_all_windowed(re: &ZrRegex, w: &Windows, text: &[u8], valid_utf8: bool, found: &mut dyn FnMut(usize, usize)) {
    if let Some(starts) = &w.starts {
        return match starts.get() {
            Some(anchored) => find_all_at_starts(w, anchored, text, found),
            None => find_all_from(re, text, 0, valid_utf8, found),
        };
    }
    let mut at = 0;
    // The window found for a start, kept when the windows before it were not joined to it.
    let mut ahead: Option<(usize, Option<(usize, usize, usize)>)> = None;
    let mut covered = 0usize;
    let mut walked = (0, 0);
    while at <= text.len() {
        if at >= JUDGE_AFTER && covered > at / 2 {
            return find_all_from(re, text, at, valid_utf8, found);
        }
        let window = match ahead.take() {
            Some((from, window)) if from == at => window,
            _ => w.window(text, at, &mut walked),
        };
        let (from, mut last, mut end) = match window {
            Some(window) => window,
            None => return,
        };
        while end - from < MAX_JOINED && end < text.len() {
            match w.window(text, last + 1, &mut walked) {
                Some((next_from, next_last, next_end)) if next_from <= end => {
                    last = next_last;
                    end = end.max(next_end);
                }
                next => {
                    ahead = Some((last + 1, next));
                    break;
                }
            }
        }
        covered += end - from;
        // Uncut, the search finds the next match wherever it starts; the window is left after the
        // first one past it.
        let whole = end == text.len();
        // A cut window is read once more for the bytes every match holds (an uncut one would be read
        // to the end of the text for each window). (A table of the bytes seen: setting a bit of a
        // set for each byte waits on the last.)
        if !whole {
            let mut seen = [false; 256];
            text[from..end].iter().for_each(|&b| seen[b as usize] = true);
            if !w.needs.iter().all(|bytes| bytes.iter().any(|&b| seen[b as usize])) {
                at = last + 1;
                continue;
            }
        }
        let cut = &text[..end];
        let mut s = from;
        while s <= last {
            match find_span(re, cut, s, valid_utf8) {
                Some((ms, me)) if ms <= last || whole => {
                    found(ms, me);
                    s = if me > ms { me } else { me + 1 };
                }
                None if whole => return,
                _ => break,
            }
        }
        at = s.max(last + 1);
    }
}

/// Every match of a pattern whose matches begin with the anchor's run (see `Windows::starts`):
/// `anchored` is tried at each start a run allows, from where the last match ended. No match
/// begins inside a character, so a run's continuation bytes are passed over.
fn find_all_at_starts(w: &Windows, anchored: &Regex, text: &[u8], found: &mut dyn FnMut(usize, usize)) {
    let mut at = 0;
    while let Some((start, _, last)) = w.place(text, at) {
        let mut s = start;
        while s <= last {
            if text[s] & 0xC0 != 0x80 && begins_with(text, s, &w.first_chars) {
                if let Some(m) = anchored.find(&text[s..]) {
                    found(s, s + m.end());
                    s += m.end();
                    continue;
                }
            }
            s += 1;
        }
        at = s;
    }
}

/// Every match from `at` on, each search starting where the last match ended.
fn find_all_from(re: &ZrRegex, text: &[u8], mut at: usize, valid_utf8: bool, found: &mut dyn FnMut(usize, usize)) {
    while at <= text.len() {
        match find_span(re, text, at, valid_utf8) {
            Some((s, e)) => {
                found(s, e);
                at = if e > s { e } else { e + 1 };
            }
            None => return,
        }
    }
}

/// A regex compiled on first use, then shared by every thread.
struct Lazy {
    source: String,
    size: usize,
    dfa_size: usize,
    once: Once,
    compiled: UnsafeCell<Option<Regex>>,
}

// `compiled` is written once, inside `once`, and only read after it.
unsafe impl Sync for Lazy {}

impl Lazy {
    fn new(source: String, limits: &ZrLimits) -> Lazy {
        Lazy { source, size: limits.size, dfa_size: limits.dfa_size, once: Once::new(), compiled: UnsafeCell::new(None) }
    }

    /// None when it does not compile (it can pass the size limit where the pattern alone did not).
    fn get(&self) -> Option<&Regex> {
        self.once.call_once(|| {
            let built = RegexBuilder::new(&self.source).size_limit(self.size).dfa_size_limit(self.dfa_size).build().ok();
            unsafe { *self.compiled.get() = built };
        });
        unsafe { (*self.compiled.get()).as_ref() }
    }
}

/// The literals of a loose set's patterns, ASCII case ignored: looked for one by one from their first
/// byte over the first `FACTORS_NFA_AFTER` bytes of text searched (an automaton of the built-in
/// pack's 859 literals took longer to build than a one-line `detect` spent filtering), then with an
/// automaton: first an NFA, quick to build, then, once `FACTORS_DFA_AFTER` bytes have been searched,
/// a DFA, quicker to search. All three find the same literals.
struct Factors {
    literals: Vec<Vec<u8>>,
    owner: Vec<usize>,
    /// For each byte (ASCII lower case), the literals that begin with it...
    by_first: Vec<Vec<u32>>,
    /// ...and the empty ones, found in any text.
    empty: Vec<u32>,
    /// For each owner, its literals by first byte.
    by_owner: Vec<OwnerLiterals>,
    searched: AtomicUsize,
    nfa_once: Once,
    nfa: UnsafeCell<Option<AhoCorasick<u32>>>,
    dfa_once: Once,
    dfa: UnsafeCell<Option<AhoCorasick<u32>>>,
}

/// The literals of one owner, ordered by first byte (ASCII lower case): those beginning with byte
/// `b` are `sorted[starts[b]..starts[b + 1]]`.
#[derive(Default)]
struct OwnerLiterals {
    sorted: Vec<u32>,
    starts: Vec<u32>,
    any_empty: bool,
}

// `nfa` and `dfa` are each written once, inside their `Once`, and only read after it.
unsafe impl Sync for Factors {}

/// Bytes of text the literals of a loose set are looked for one by one before their NFA is built:
/// about what building it costs, as looking for the built-in pack's literals one by one costs a few
/// thousand instructions a byte.
const FACTORS_NFA_AFTER: usize = 8 << 10;
/// Bytes of text the literal NFA of a loose set searches before its DFA is built.
const FACTORS_DFA_AFTER: usize = 1 << 20;

impl Factors {
    fn new(literals: Vec<Vec<u8>>, owner: Vec<usize>) -> Factors {
        let mut by_first = vec![Vec::new(); 256];
        let mut empty = Vec::new();
        let mut by_owner: Vec<OwnerLiterals> = Vec::new();
        by_owner.resize_with(owner.iter().max().map_or(0, |&o| o + 1), OwnerLiterals::default);
        for (k, lit) in literals.iter().enumerate() {
            match lit.first() {
                Some(&b) => by_first[b.to_ascii_lowercase() as usize].push(k as u32),
                None => empty.push(k as u32),
            }
            let mine = &mut by_owner[owner[k]];
            if lit.is_empty() {
                mine.any_empty = true;
            } else {
                mine.sorted.push(k as u32);
            }
        }
        for mine in &mut by_owner {
            if mine.sorted.is_empty() {
                continue;
            }
            mine.sorted.sort_by_key(|&k| literals[k as usize][0].to_ascii_lowercase());
            let mut starts = vec![0u32; 257];
            for &k in &mine.sorted {
                starts[literals[k as usize][0].to_ascii_lowercase() as usize + 1] += 1;
            }
            for b in 0..256 {
                starts[b + 1] += starts[b];
            }
            mine.starts = starts;
        }
        Factors {
            literals,
            owner,
            by_first,
            empty,
            by_owner,
            searched: AtomicUsize::new(0),
            nfa_once: Once::new(),
            nfa: UnsafeCell::new(None),
            dfa_once: Once::new(),
            dfa: UnsafeCell::new(None),
        }
    }

    fn builder(dfa: bool) -> AhoCorasickBuilder {
        let mut b = AhoCorasickBuilder::new();
        b.match_kind(MatchKind::Standard).ascii_case_insensitive(true).dfa(dfa);
        b
    }

    /// The automaton to search `text` with, none while the literals are looked for one by one (or
    /// where none could be built). State numbers of 32 bits halve the DFA's table (megabytes with
    /// usize ones), which a scan of a short text otherwise reads from beyond the nearer caches.
    fn automaton(&self, text: &[u8]) -> Option<&AhoCorasick<u32>> {
        let searched = self.searched.fetch_add(text.len(), Ordering::Relaxed);
        if searched < FACTORS_NFA_AFTER {
            return None;
        }
        if searched < FACTORS_DFA_AFTER {
            self.nfa_once.call_once(|| {
                let built = Factors::builder(false).build_with_size::<u32, _, _>(&self.literals).ok();
                unsafe { *self.nfa.get() = built };
            });
            return unsafe { (*self.nfa.get()).as_ref() };
        }
        self.dfa_once.call_once(|| {
            let built = Factors::builder(true).build_with_size::<u32, _, _>(&self.literals).ok();
            unsafe { *self.dfa.get() = built };
        });
        unsafe { (*self.dfa.get()).as_ref() }
    }

    /// Whether `text` holds a literal of `owner` (ASCII case folded), looked for one by one.
    fn owner_found(&self, text: &[u8], owner: usize) -> bool {
        let mine = match self.by_owner.get(owner) {
            Some(mine) => mine,
            None => return false,
        };
        if mine.any_empty {
            return true;
        }
        if mine.sorted.is_empty() {
            return false;
        }
        for at in 0..text.len() {
            let b = text[at].to_ascii_lowercase() as usize;
            for &k in &mine.sorted[mine.starts[b] as usize..mine.starts[b + 1] as usize] {
                let lit = &self.literals[k as usize];
                let rest = &text[at..];
                if rest.len() >= lit.len() && rest[..lit.len()].eq_ignore_ascii_case(lit) {
                    return true;
                }
            }
        }
        false
    }

    /// Calls `found` with the owner of each literal `text` holds (owners may repeat) until it
    /// returns true.
    fn owners_found(&self, text: &[u8], found: &mut dyn FnMut(usize) -> bool) {
        if let Some(ac) = self.automaton(text) {
            for m in ac.find_overlapping_iter(text) {
                if found(self.owner[m.pattern()]) {
                    return;
                }
            }
            return;
        }
        for &k in &self.empty {
            if found(self.owner[k as usize]) {
                return;
            }
        }
        for (at, &b) in text.iter().enumerate() {
            for &k in &self.by_first[b.to_ascii_lowercase() as usize] {
                let lit = &self.literals[k as usize];
                let rest = &text[at..];
                if rest.len() >= lit.len() && rest.iter().zip(lit).all(|(t, l)| t.eq_ignore_ascii_case(l)) {
                    if found(self.owner[k as usize]) {
                        return;
                    }
                }
            }
        }
    }
}

pub struct ZrSet {
    /// The set with its search caches. The engine gives up on the DFA of a search whose cache has
    /// filled up more than a few times over the cache's life, and then runs the NFA simulation of all
    /// the patterns, at a few tens of microseconds a byte; a search that slow swaps in a copy with
    /// fresh caches for the searches after it.
    /// Compiled when the first long text comes (a run over paragraphs alone never needs it).
    set: Mutex<SetState>,
    /// For a loose set, its patterns parsed, widened when the set is compiled.
    parsed: Vec<Arc<Hir>>,
    limits: ZrLimits,
    /// For a set that is not loose, each pattern on its own, for short texts: the set's DFA states
    /// record which of its patterns have matched so far, so many short texts that differ in what
    /// matches where keep making new states, until the engine gives up on the DFA for good and
    /// every later search crawls through the NFA simulation of all the patterns at once.
    each: Vec<Regex>,
    /// For a loose set, what a short text is asked instead of searching it: for each pattern, byte
    /// sets that a text must meet, every one of them, for the pattern to match in it (see
    /// `required_bytes`)...
    needs: Vec<Vec<ByteSet>>,
    /// ...and the same with each alternation's branches apart (`Need`)...
    need_trees: Vec<Need>,
    /// ...and runs: for each pattern, (run set, length) pairs such that every match holds that many
    /// bytes of the set in a row (see `required_runs`); the table tells which sets hold a byte...
    runs: Vec<Vec<(usize, usize)>>,
    run_table: Box<RunTable>,
    /// ...and literal strings of which every match of a pattern holds one (see `factor`), all
    /// patterns' in one automaton, with the pattern each belongs to; patterns with none may match
    /// in any text. A pattern that passes both is reported as one that may match: its own search
    /// costs no more than asking the pattern alone whether it matches.
    factors: Option<Factors>,
    without_factor: Vec<bool>,
    /// Two-byte literals are looked up in a table of byte pairs instead (digit pairs would stop the
    /// automaton at nearly every byte of a number): for each pair (ASCII case folded), 0 or the
    /// number of an entry of `pair_owners`, the patterns that literal belongs to.
    pairs: Box<[u8; 65536]>,
    pair_owners: Vec<Vec<usize>>,
    /// Whether a pattern has literals the automaton looks for.
    in_factors: Vec<bool>,
    /// Bytes of long texts a loose set has been asked about before its engine was built.
    long_seen: AtomicUsize,
    /// Bytes the set's current copy has searched.
    since_swap: AtomicUsize,
}

/// A set of byte values, one bit each.
type ByteSet = [u64; 4];

fn byte_set_add(set: &mut ByteSet, b: u8) {
    set[(b >> 6) as usize] |= 1u64 << (b & 63);
}

fn byte_set_add_range(set: &mut ByteSet, lo: u32, hi: u32) {
    let hi = hi.min(255);
    if lo > hi {
        return;
    }
    // A word of 64 bits at a time: a wide class adds every continuation byte for each of its ranges.
    for w in lo >> 6..=hi >> 6 {
        let first = if w == lo >> 6 { lo & 63 } else { 0 };
        let last = if w == hi >> 6 { hi & 63 } else { 63 };
        set[w as usize] |= (u64::MAX >> (63 - last)) & (u64::MAX << first);
    }
}

fn byte_set_size(set: &ByteSet) -> u32 {
    set.iter().map(|w| w.count_ones()).sum()
}

fn byte_set_holds(set: &ByteSet, b: u8) -> bool {
    set[(b >> 6) as usize] >> (b & 63) & 1 != 0
}

/// The set as a table of 256 flags, for a byte-by-byte scan.
fn byte_table(set: &ByteSet) -> [bool; 256] {
    let mut table = [false; 256];
    for (b, held) in table.iter_mut().enumerate() {
        *held = byte_set_holds(set, b as u8);
    }
    table
}

fn meets(need: &ByteSet, present: &ByteSet) -> bool {
    (0..4).any(|i| need[i] & present[i] != 0)
}

/// The bytes that occur in `text`, and which entries of `pairs` (see `ZrSet`) do.
fn bytes_present(text: &[u8], pairs: &[u8; 65536]) -> (ByteSet, [bool; 256]) {
    let mut seen = [false; 256];
    let mut pairs_seen = [false; 256];
    let mut last = 0usize;
    for &b in text {
        seen[b as usize] = true;
        let folded = b.to_ascii_lowercase() as usize;
        pairs_seen[pairs[last << 8 | folded] as usize] = true;
        last = folded;
    }
    pairs_seen[0] = false;
    let mut set = [0u64; 4];
    for (b, &s) in seen.iter().enumerate() {
        if s {
            byte_set_add(&mut set, b as u8);
        }
    }
    (set, pairs_seen)
}

/// The first bytes of the UTF-8 forms of the characters `lo..=hi`.
fn lead_bytes(set: &mut ByteSet, lo: u32, hi: u32) {
    // (first code point, last code point, first byte of the first, bits below the first byte)
    const FORMS: [(u32, u32, u32, u32); 4] =
        [(0, 0x7F, 0, 0), (0x80, 0x7FF, 0xC0, 6), (0x800, 0xFFFF, 0xE0, 12), (0x10000, 0x10FFFF, 0xF0, 18)];
    for (first, last, mark, shift) in FORMS {
        let (a, b) = (lo.max(first), hi.min(last));
        if a <= b {
            byte_set_add_range(set, mark | (a >> shift), mark | (b >> shift));
        }
    }
}

/// What bytes a text must hold for a pattern to match in it, with alternations kept apart: a text
/// meets an alternation when it meets one of its branches whole (`required_bytes` joins each
/// branch's narrowest set, so "a digit or a space" for `\d{4}|\d{2}\s\d{2}`, where this asks
/// for a digit).
enum Need {
    Nothing,
    Byte(ByteSet),
    All(Vec<Need>),
    Any(Vec<Need>),
}

impl Need {
    fn holds(&self, present: &ByteSet) -> bool {
        match self {
            Need::Nothing => true,
            Need::Byte(set) => meets(set, present),
            Need::All(v) => v.iter().all(|n| n.holds(present)),
            Need::Any(v) => v.iter().any(|n| n.holds(present)),
        }
    }
}

fn need_of(h: &Hir) -> Need {
    let set_of = |set: ByteSet| if byte_set_size(&set) < 256 { Need::Byte(set) } else { Need::Nothing };
    match h.kind() {
        HirKind::Empty | HirKind::Anchor(_) | HirKind::WordBoundary(_) => Need::Nothing,
        HirKind::Literal(hir::Literal::Unicode(c)) => {
            let mut buf = [0u8; 4];
            let mut set = [0u64; 4];
            byte_set_add(&mut set, c.encode_utf8(&mut buf).as_bytes()[0]);
            Need::Byte(set)
        }
        HirKind::Literal(hir::Literal::Byte(b)) => {
            let mut set = [0u64; 4];
            byte_set_add(&mut set, *b);
            Need::Byte(set)
        }
        HirKind::Class(hir::Class::Unicode(c)) => {
            let mut set = [0u64; 4];
            c.iter().for_each(|r| lead_bytes(&mut set, r.start() as u32, r.end() as u32));
            set_of(set)
        }
        HirKind::Class(hir::Class::Bytes(c)) => {
            let mut set = [0u64; 4];
            c.iter().for_each(|r| byte_set_add_range(&mut set, r.start() as u32, r.end() as u32));
            set_of(set)
        }
        HirKind::Repetition(r) if fewest(&r.kind) > 0 => need_of(&r.hir),
        HirKind::Repetition(_) => Need::Nothing,
        HirKind::Group(g) => need_of(&g.hir),
        HirKind::Concat(v) => {
            let parts: Vec<Need> = v.iter().map(need_of).filter(|n| !matches!(n, Need::Nothing)).collect();
            if parts.is_empty() { Need::Nothing } else { Need::All(parts) }
        }
        HirKind::Alternation(v) => {
            let branches: Vec<Need> = v.iter().map(need_of).collect();
            if branches.iter().any(|n| matches!(n, Need::Nothing)) { Need::Nothing } else { Need::Any(branches) }
        }
    }
}

/// Byte sets such that every match of `h` holds at least one byte of each; a set of all bytes is
/// left out. Sound for any text: a character of a class is written with one of the class's first
/// bytes, and a literal with its own bytes.
fn required_bytes(h: &Hir, out: &mut Vec<ByteSet>) {
    let mut one = |set: ByteSet| {
        if byte_set_size(&set) < 256 && !out.contains(&set) {
            out.push(set);
        }
    };
    match h.kind() {
        HirKind::Empty | HirKind::Anchor(_) | HirKind::WordBoundary(_) => {}
        HirKind::Literal(hir::Literal::Unicode(c)) => {
            let mut buf = [0u8; 4];
            for &b in c.encode_utf8(&mut buf).as_bytes() {
                let mut set = [0u64; 4];
                byte_set_add(&mut set, b);
                one(set);
            }
        }
        HirKind::Literal(hir::Literal::Byte(b)) => {
            let mut set = [0u64; 4];
            byte_set_add(&mut set, *b);
            one(set);
        }
        HirKind::Class(hir::Class::Unicode(c)) => {
            let mut set = [0u64; 4];
            for r in c.iter() {
                lead_bytes(&mut set, r.start() as u32, r.end() as u32);
            }
            one(set);
        }
        HirKind::Class(hir::Class::Bytes(c)) => {
            let mut set = [0u64; 4];
            for r in c.iter() {
                byte_set_add_range(&mut set, r.start() as u32, r.end() as u32);
            }
            one(set);
        }
        HirKind::Repetition(r) => {
            if fewest(&r.kind) > 0 {
                required_bytes(&r.hir, out);
            }
        }
        HirKind::Group(g) => required_bytes(&g.hir, out),
        HirKind::Concat(v) => v.iter().for_each(|part| required_bytes(part, out)),
        HirKind::Alternation(v) => {
            // Each branch's narrowest set, joined: a match of any branch holds a byte of it.
            let mut joined = [0u64; 4];
            for branch in v {
                let mut sets = Vec::new();
                required_bytes(branch, &mut sets);
                match sets.iter().min_by_key(|s| byte_set_size(s)) {
                    Some(narrowest) => (0..4).for_each(|i| joined[i] |= narrowest[i]),
                    None => return,
                }
            }
            one(joined);
        }
    }
}

/// `h` rebuilt with `leaf` applied to each part that holds no other (a literal, class, assertion or
/// the empty pattern) and `repeat` to each repetition once its own part is rebuilt.
fn rebuild(h: Hir, leaf: &dyn Fn(Hir) -> Hir, repeat: &dyn Fn(&mut hir::Repetition)) -> Hir {
    match h.into_kind() {
        HirKind::Repetition(mut r) => {
            r.hir = Box::new(rebuild(*r.hir, leaf, repeat));
            repeat(&mut r);
            Hir::repetition(r)
        }
        HirKind::Group(mut g) => {
            g.hir = Box::new(rebuild(*g.hir, leaf, repeat));
            Hir::group(g)
        }
        // An empty part (an assertion taken out) is left out: the literal prefixes of a concatenation
        // that begins with one are not found.
        HirKind::Concat(v) => Hir::concat(
            v.into_iter().map(|p| rebuild(p, leaf, repeat)).filter(|p| !matches!(p.kind(), HirKind::Empty)).collect(),
        ),
        HirKind::Alternation(v) => Hir::alternation(v.into_iter().map(|p| rebuild(p, leaf, repeat)).collect()),
        HirKind::Empty => leaf(Hir::empty()),
        HirKind::Literal(l) => leaf(Hir::literal(l)),
        HirKind::Class(c) => leaf(Hir::class(c)),
        HirKind::Anchor(a) => leaf(Hir::anchor(a)),
        HirKind::WordBoundary(w) => leaf(Hir::word_boundary(w)),
    }
}

/// The pattern with its assertions taken out: it matches wherever the pattern does.
fn without_assertions(h: Hir) -> Hir {
    rebuild(h, &|leaf| match leaf.kind() {
        HirKind::WordBoundary(_) | HirKind::Anchor(_) => Hir::empty(),
        _ => leaf,
    }, &|_| {})
}

/// The pattern with each class of exactly one ASCII letter in both cases (`[Aa]`, as `(?i)` writes
/// a letter) turned into the small letter: a search that ignores ASCII case finds its matches.
fn ascii_case_folded(h: Hir) -> Hir {
    let fold = |leaf: Hir| match leaf.kind() {
        HirKind::Class(hir::Class::Unicode(c)) => {
            let ranges: Vec<_> = c.iter().map(|r| (r.start(), r.end())).collect();
            match ranges.as_slice() {
                [(a, a2), (b, b2)] if a == a2 && b == b2 && a.is_ascii_uppercase() && a.to_ascii_lowercase() == *b => {
                    Hir::literal(hir::Literal::Unicode(*b))
                }
                _ => leaf,
            }
        }
        HirKind::Literal(hir::Literal::Unicode(c)) if c.is_ascii_uppercase() => {
            Hir::literal(hir::Literal::Unicode(c.to_ascii_lowercase()))
        }
        _ => leaf,
    };
    rebuild(h, &fold, &|_| {})
}

/// Shortest literal worth looking for: shorter ones (a digit, a letter) occur in nearly any text.
const MIN_FACTOR: usize = 2;

fn fresh_literals() -> Literals {
    let mut lits = Literals::empty();
    lits.set_limit_size(2048).set_limit_class(12);
    lits
}

/// Literals of which every match of `h` (without assertions) holds at least one, each at least
/// `MIN_FACTOR` bytes long: the prefixes of `h` itself or of a part every match goes through,
/// whichever are the longest and fewest.
fn factor(h: &Hir) -> Option<Literals> {
    // A group's prefixes are its inner part's, which that part's own factor weighs already.
    if let HirKind::Group(g) = h.kind() {
        return factor(&g.hir);
    }
    let better = |a: Option<Literals>, b: Option<Literals>| match (a, b) {
        (Some(a), Some(b)) => {
            let key = |l: &Literals| (l.min_len().unwrap_or(0), usize::MAX - l.literals().len());
            Some(if key(&b) > key(&a) { b } else { a })
        }
        (a, b) => a.or(b),
    };
    let mut best = {
        let mut lits = fresh_literals();
        (lits.union_prefixes(h) && lits.min_len().map_or(false, |n| n >= MIN_FACTOR)).then(|| lits)
    };
    match h.kind() {
        HirKind::Repetition(r) if !r.is_match_empty() => best = better(best, factor(&r.hir)),
        HirKind::Concat(v) => {
            for part in v {
                if !part.is_match_empty() {
                    best = better(best, factor(part));
                }
            }
        }
        HirKind::Alternation(v) => {
            let mut all = fresh_literals();
            let joined = v.iter().all(|branch| match factor(branch) {
                Some(lits) => all.union(lits),
                None => false,
            });
            if joined {
                best = better(best, Some(all));
            }
        }
        _ => {}
    }
    best
}

/// The bytes the characters of `h` can be written with (its ASCII members, and for the others the
/// first bytes of their UTF-8 forms and every continuation byte), and the fewest characters a
/// match of `h` holds. Han text breaks a run of Unicode digits: no digit is written with its first
/// bytes.
fn alphabet_len(h: &Hir) -> (ByteSet, usize) {
    let mut set = [0u64; 4];
    let wide = |set: &mut ByteSet, lo: u32, hi: u32| {
        byte_set_add_range(set, 0x80, 0xBF);
        lead_bytes(set, lo.max(0x80), hi);
    };
    match h.kind() {
        HirKind::Empty | HirKind::Anchor(_) | HirKind::WordBoundary(_) => (set, 0),
        HirKind::Literal(hir::Literal::Unicode(c)) => {
            if c.is_ascii() {
                byte_set_add(&mut set, *c as u8);
            } else {
                wide(&mut set, *c as u32, *c as u32);
            }
            (set, 1)
        }
        HirKind::Literal(hir::Literal::Byte(b)) => {
            byte_set_add(&mut set, *b);
            (set, 1)
        }
        HirKind::Class(hir::Class::Unicode(c)) => {
            for r in c.iter() {
                if (r.start() as u32) < 0x80 {
                    byte_set_add_range(&mut set, r.start() as u32, (r.end() as u32).min(0x7F));
                }
                if r.end() as u32 > 0x7F {
                    wide(&mut set, r.start() as u32, r.end() as u32);
                }
            }
            (set, 1)
        }
        HirKind::Class(hir::Class::Bytes(c)) => {
            c.iter().for_each(|r| byte_set_add_range(&mut set, r.start() as u32, r.end() as u32));
            (set, 1)
        }
        HirKind::Group(g) => alphabet_len(&g.hir),
        HirKind::Repetition(r) => {
            let (inner, n) = alphabet_len(&r.hir);
            (inner, n.saturating_mul(fewest(&r.kind)))
        }
        HirKind::Concat(v) | HirKind::Alternation(v) => {
            let mut len = if matches!(h.kind(), HirKind::Concat(_)) { 0 } else { usize::MAX };
            for part in v {
                let (bytes, n) = alphabet_len(part);
                (0..4).for_each(|i| set[i] |= bytes[i]);
                len = if matches!(h.kind(), HirKind::Concat(_)) { len.saturating_add(n) } else { len.min(n) };
            }
            (set, if len == usize::MAX { 0 } else { len })
        }
    }
}

/// Shortest run worth measuring in a text.
const MIN_RUN: usize = 4;

/// Most ASCII bytes a run's set may hold and still tell texts apart (digits, capitals and a few
/// separators do; word characters do not).
const NARROW: u32 = 40;

/// Runs every match of `h` holds: a stretch of consecutive parts of a sequence whose characters
/// come from a narrow set makes a run of at least as many bytes of that set as the parts' fewest
/// characters. An alternation holds its branches' longest runs joined, as long as their shortest.
fn required_runs(h: &Hir, out: &mut Vec<(ByteSet, usize)>) {
    let ascii = |set: &ByteSet| set[0].count_ones() + set[1].count_ones();
    match h.kind() {
        HirKind::Concat(v) => {
            let mut run = ([0u64; 4], 0usize);
            let end = |run: &mut (ByteSet, usize), out: &mut Vec<(ByteSet, usize)>| {
                if run.1 >= MIN_RUN {
                    out.push(*run);
                }
                *run = ([0u64; 4], 0);
            };
            for part in v {
                let (bytes, n) = alphabet_len(part);
                if ascii(&bytes) <= NARROW {
                    (0..4).for_each(|i| run.0[i] |= bytes[i]);
                    run.1 += n;
                } else {
                    end(&mut run, out);
                    required_runs(part, out);
                }
            }
            end(&mut run, out);
        }
        HirKind::Alternation(v) => {
            let mut joined = ([0u64; 4], usize::MAX);
            for branch in v {
                let mut runs = Vec::new();
                required_runs(branch, &mut runs);
                match runs.into_iter().max_by_key(|(_, n)| *n) {
                    Some((set, n)) => {
                        (0..4).for_each(|i| joined.0[i] |= set[i]);
                        joined.1 = joined.1.min(n);
                    }
                    None => return,
                }
            }
            if joined.1 >= MIN_RUN && joined.1 != usize::MAX {
                out.push(joined);
            }
        }
        kind => {
            let (bytes, n) = alphabet_len(h);
            if ascii(&bytes) <= NARROW && n >= MIN_RUN {
                out.push((bytes, n));
            } else {
                match kind {
                    HirKind::Group(g) => required_runs(&g.hir, out),
                    HirKind::Repetition(r) if !r.is_match_empty() => required_runs(&r.hir, out),
                    _ => {}
                }
            }
        }
    }
}

/// Run sets a set measures at most (one lane each in `RunTable`).
const MAX_RUN_SETS: usize = 32;

/// For each byte value, which run sets hold it: 0xFF in a set's lane where it does.
type RunTable = [[u8; MAX_RUN_SETS]; 256];

fn run_table(sets: &[ByteSet]) -> Box<RunTable> {
    let mut table = Box::new([[0u8; MAX_RUN_SETS]; 256]);
    for (k, set) in sets.iter().enumerate().take(MAX_RUN_SETS) {
        for b in 0..256usize {
            if byte_set_holds(set, b as u8) {
                table[b][k] = 0xFF;
            }
        }
    }
    table
}

/// The longest run of bytes of each run set in `text`, up to 255, all measured in one pass (byte
/// lanes, which the compiler keeps in vector registers).
fn longest_runs(text: &[u8], table: &RunTable) -> [u8; MAX_RUN_SETS] {
    let mut current = [0u8; MAX_RUN_SETS];
    let mut best = [0u8; MAX_RUN_SETS];
    for &b in text {
        let held = &table[b as usize];
        for k in 0..MAX_RUN_SETS {
            current[k] = current[k].saturating_add(1) & held[k];
            best[k] = best[k].max(current[k]);
        }
    }
    best
}

enum SetState {
    Pending,
    Ready(Arc<RegexSet>),
    /// Too large to compile as one: every text is searched pattern by pattern.
    Failed,
}

/// Long text a loose set filters before it builds its one-pass engine (a set of all the patterns
/// compiles in 30-100 ms and then builds its DFA states over the first megabytes it reads, which
/// pays only over a long run of texts: one long text alone is filtered faster than the set reads it).
const BUILD_AFTER: usize = 4 << 20;

/// Text a copy of the set reads before a slow search may replace it with a fresh one.
const SWAP_AFTER: usize = 1 << 20;

/// Texts shorter than this are searched pattern by pattern (or, for a loose set, only filtered),
/// longer ones by the set.
const SHORT_TEXT: usize = 8 << 10; // RegexSet::SHORT_TEXT in pattern.h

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

/// The patterns `zr_regex_check` passed, and the narrow forms `zr_pattern_narrowed` made, parsed, by
/// their text, for the life of the process: a rule pack's patterns are checked when the pack is read,
/// then parsed again for its loose set and for each pattern compiled, and the parse (Unicode classes,
/// case folding) is the larger part of the set's cost. The checked patterns are kept as long by their
/// callers (pattern::LazyRegex).
static CHECKED: Mutex<Option<HashMap<String, Arc<Hir>>>> = Mutex::new(None);

/// `p` parsed, taken from `CHECKED` where it was checked.
fn parsed(p: &str) -> Result<Arc<Hir>, regex_syntax::Error> {
    let checked = CHECKED.lock().unwrap_or_else(|poisoned| poisoned.into_inner());
    if let Some(h) = checked.as_ref().and_then(|m| m.get(p)) {
        return Ok(Arc::clone(h));
    }
    drop(checked);
    Ok(Arc::new(regex_syntax::ParserBuilder::new().allow_invalid_utf8(true).build().parse(p)?))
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
            let hir = parsed(p).ok().map(|h| (*h).clone());
            let skip = hir.as_ref().and_then(|h| skip_regex(h, &limits));
            let behind = |prefix: &str| {
                [
                    Lazy::new(format!("{}(?s:.)(?:{})", prefix, p), &limits),
                    Lazy::new(format!("{}(?s-u:.)(?:{})", prefix, p), &limits),
                ]
            };
            let resume = match &hir {
                Some(h) if reads_before_start(h, true) => Some(behind("")),
                _ => None,
            };
            let line_start_at_start = hir.as_ref().map_or(false, |h| reads_before_start(h, false));
            let reads_end = hir.as_ref().map_or(true, has_end_anchor);
            let checkable = match &hir {
                Some(h) if skip.is_some() && !h.is_match_empty() => Some(h),
                _ => None,
            };
            let anchored_len = checkable.and_then(|h| max_len(h).filter(|&n| n <= MAX_ANCHORED_LEN));
            let alphabet = match checkable {
                Some(h) if !reads_end && anchored_len.map_or(true, |n| n > SHORT_CHECK) => {
                    alphabet_run(h).map(|run| Lazy::new(run, &limits))
                }
                _ => None,
            };
            let anchored = (anchored_len.is_some() || alphabet.is_some()).then(|| behind("\\A"));
            let anchored_len = anchored_len.unwrap_or(0);
            let word_ends = hir.as_ref().and_then(|h| word_ends(h, &limits));
            let windows = hir.as_ref().and_then(|h| windows(h, p, &limits));
            let word_run = hir.as_ref().and_then(word_run);
            Box::into_raw(Box::new(ZrRegex {
                re,
                skip,
                resume,
                line_start_at_start,
                anchored,
                anchored_len,
                alphabet,
                reads_end,
                word_ends,
                windows,
                word_run,
            }))
        }
        Err(e) => {
            give_error(error, engine_message(&e));
            std::ptr::null_mut()
        }
    }
}

/// The engine's program instruction (private to it), in size: its largest kind holds a target and a
/// boxed slice of character ranges.
#[allow(dead_code)]
enum InstShape {
    Match(usize),
    Split(usize, usize),
    Ranges(usize, Box<[(char, char)]>),
    Bytes(usize, u8, u8),
}

/// At least as many instructions as any of the engine's programs for `h` holds (it compiles up to
/// three: the searching one, and a forward and a reverse DFA one): a class takes a split and a byte
/// instruction per byte of each UTF-8 sequence of its ranges (the searching program takes one
/// instruction and its ranges, fewer), a repetition up to its maximum of copies with a split each,
/// every other part one or two.
fn program_bound(h: &Hir) -> usize {
    let mut seqs = regex_syntax::utf8::Utf8Sequences::new('\0', '\0');
    bound_of(h, &mut seqs)
}

fn bound_of(h: &Hir, seqs: &mut regex_syntax::utf8::Utf8Sequences) -> usize {
    use regex_syntax::hir::{RepetitionKind, RepetitionRange};
    match h.kind() {
        HirKind::Empty | HirKind::Anchor(_) | HirKind::WordBoundary(_) => 1,
        HirKind::Literal(hir::Literal::Unicode(c)) => c.len_utf8(),
        HirKind::Literal(hir::Literal::Byte(_)) => 1,
        HirKind::Class(hir::Class::Unicode(c)) => {
            let mut n = 0usize;
            for r in c.iter() {
                seqs.reset(r.start(), r.end());
                n = seqs.by_ref().fold(n, |n, seq| n.saturating_add(seq.len() + 1));
            }
            n.max(1)
        }
        HirKind::Class(hir::Class::Bytes(c)) => c.ranges().len().saturating_mul(2).max(1),
        HirKind::Group(g) => bound_of(&g.hir, seqs).saturating_add(2),
        HirKind::Concat(v) => v.iter().fold(1usize, |n, part| n.saturating_add(bound_of(part, seqs))),
        HirKind::Alternation(v) => v.iter().fold(1usize, |n, part| n.saturating_add(bound_of(part, seqs).saturating_add(1))),
        HirKind::Repetition(r) => {
            let inner = bound_of(&r.hir, seqs).saturating_add(1);
            let copies = match r.kind {
                RepetitionKind::ZeroOrOne | RepetitionKind::ZeroOrMore | RepetitionKind::OneOrMore => 1,
                RepetitionKind::Range(RepetitionRange::Exactly(n)) => n as usize,
                RepetitionKind::Range(RepetitionRange::AtLeast(n)) => (n as usize).saturating_add(1),
                RepetitionKind::Range(RepetitionRange::Bounded(_, m)) => m as usize,
            };
            inner.saturating_mul(copies.max(1)).saturating_add(1)
        }
    }
}

/// Whether `zr_regex_new` would compile the pattern with these limits, without compiling it where
/// that is sure: a parse gives every syntax error as the engine gives it, and a pattern whose
/// programs are bounded well under the size limit cannot exceed it (only one that might is
/// compiled, for the engine's own verdict). False, with the engine's message in `error`, for a
/// pattern the engine refuses.
#[no_mangle]
pub unsafe extern "C" fn zr_regex_check(pattern: ZrText, limits: ZrLimits, error: *mut ZrText) -> bool {
    let p = match pattern_str(&pattern, error) {
        Some(p) => p,
        None => return false,
    };
    let hir = match parsed(p) {
        Ok(h) => h,
        Err(e) => {
            give_error(error, engine_message(&regex::Error::Syntax(e.to_string())));
            return false;
        }
    };
    // The unanchored start, the whole-match group and the match instruction come on top.
    let bound = program_bound(&hir).saturating_add(64);
    if bound.saturating_mul(std::mem::size_of::<InstShape>()) > limits.size {
        if let Err(e) = RegexBuilder::new(p).size_limit(limits.size).dfa_size_limit(limits.dfa_size).build() {
            give_error(error, engine_message(&e));
            return false;
        }
    }
    let mut checked = CHECKED.lock().unwrap_or_else(|poisoned| poisoned.into_inner());
    checked.get_or_insert_with(HashMap::new).entry(p.to_string()).or_insert(hir);
    true
}

#[no_mangle]
pub unsafe extern "C" fn zr_regex_free(re: *mut ZrRegex) {
    if !re.is_null() {
        drop(Box::from_raw(re));
    }
}

/// Whether the pattern searches faster in text known to be valid UTF-8.
#[no_mangle]
pub unsafe extern "C" fn zr_regex_wants_utf8(re: *const ZrRegex) -> bool {
    (*re).word_ends.is_some() || (*re).word_run.is_some()
}

/// Whether `zr_regex_find_all_windowed` searches the pattern.
#[no_mangle]
pub unsafe extern "C" fn zr_regex_windowed(re: *const ZrRegex) -> bool {
    (*re).windows.is_some() || (*re).word_run.is_some()
}

#[no_mangle]
pub unsafe extern "C" fn zr_text_is_utf8(text: ZrText) -> bool {
    std::str::from_utf8(bytes(&text)).is_ok()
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

fn has_end_anchor(h: &Hir) -> bool {
    anywhere(h, &|kind| matches!(kind, HirKind::Anchor(hir::Anchor::EndText | hir::Anchor::EndLine)))
}

fn has_unicode_boundary(h: &Hir) -> bool {
    anywhere(h, &|kind| {
        matches!(kind, HirKind::WordBoundary(hir::WordBoundary::Unicode | hir::WordBoundary::UnicodeNegate))
    })
}

/// Whether an assertion that reads the character before a position (a word boundary, `^`, `\A`;
/// without `boundaries`, only `^` and `\A`) can be tested at the start of a match: it stands
/// first, or behind parts that can match empty.
fn reads_before_start(h: &Hir, boundaries: bool) -> bool {
    let r = |h: &Hir| reads_before_start(h, boundaries);
    match h.kind() {
        HirKind::WordBoundary(_) => boundaries,
        HirKind::Anchor(a) => matches!(a, hir::Anchor::StartText | hir::Anchor::StartLine),
        HirKind::Empty | HirKind::Literal(_) | HirKind::Class(_) => false,
        HirKind::Repetition(rep) => r(&rep.hir),
        HirKind::Group(g) => r(&g.hir),
        HirKind::Alternation(v) => v.iter().any(r),
        HirKind::Concat(v) => {
            for part in v {
                if r(part) {
                    return true;
                }
                if !part.is_match_empty() {
                    return false;
                }
            }
            false
        }
    }
}

fn skip_regex(h: &Hir, limits: &ZrLimits) -> Option<Lazy> {
    if !has_unicode_boundary(h) {
        return None;
    }
    Some(Lazy::new(without_unicode_boundaries(h.clone()).to_string(), limits))
}

/// `\A[C]*` for the class `C` of every character `h` can match; none where `h` matches bytes
/// outside UTF-8.
fn alphabet_run(h: &Hir) -> Option<String> {
    fn gather(h: &Hir, into: &mut Vec<hir::ClassUnicodeRange>) -> bool {
        match h.kind() {
            HirKind::Empty | HirKind::Anchor(_) | HirKind::WordBoundary(_) => true,
            HirKind::Literal(hir::Literal::Unicode(c)) => {
                into.push(hir::ClassUnicodeRange::new(*c, *c));
                true
            }
            HirKind::Literal(hir::Literal::Byte(b)) => {
                into.push(hir::ClassUnicodeRange::new(*b as char, *b as char));
                *b < 0x80
            }
            HirKind::Class(hir::Class::Unicode(c)) => {
                into.extend(c.iter().cloned());
                true
            }
            HirKind::Class(hir::Class::Bytes(c)) => c.iter().all(|r| {
                into.push(hir::ClassUnicodeRange::new(r.start() as char, r.end() as char));
                r.end() < 0x80
            }),
            HirKind::Repetition(r) => gather(&r.hir, into),
            HirKind::Group(g) => gather(&g.hir, into),
            HirKind::Concat(v) | HirKind::Alternation(v) => v.iter().all(|p| gather(p, into)),
        }
    }
    let mut ranges = Vec::new();
    if !gather(h, &mut ranges) {
        return None;
    }
    let run = Hir::concat(vec![
        Hir::anchor(hir::Anchor::StartText),
        Hir::repetition(hir::Repetition {
            kind: hir::RepetitionKind::ZeroOrMore,
            greedy: true,
            hir: Box::new(Hir::class(hir::Class::Unicode(hir::ClassUnicode::new(ranges)))),
        }),
    ]);
    Some(run.to_string())
}

/// Longest match the anchored check is used for; longer patterns search on through the NFA.
const MAX_ANCHORED_LEN: usize = 1024;

/// Longest run of its characters on which a pattern without a length bound is checked; past it
/// the search goes on through the NFA simulation (measuring a longer run would cost more than it
/// saves).
const MAX_RUN: usize = 256;

/// Longest match whose check runs on all of it: a longer one first measures the run of characters
/// it can match (the engine's bounded backtracker pays for every byte and instruction of what it is
/// given, the NFA simulation for every thread it keeps).
const SHORT_CHECK: usize = 64;

/// The most bytes a match of `h` can take, or none when unbounded.
fn max_len(h: &Hir) -> Option<usize> {
    match h.kind() {
        HirKind::Empty | HirKind::Anchor(_) | HirKind::WordBoundary(_) => Some(0),
        HirKind::Literal(hir::Literal::Unicode(c)) => Some(c.len_utf8()),
        HirKind::Literal(hir::Literal::Byte(_)) => Some(1),
        HirKind::Class(hir::Class::Unicode(c)) => Some(c.iter().last().map_or(0, |r| r.end().len_utf8())),
        HirKind::Class(hir::Class::Bytes(c)) => Some(if c.iter().next().is_some() { 1 } else { 0 }),
        HirKind::Repetition(r) => {
            use regex_syntax::hir::{RepetitionKind, RepetitionRange};
            let inner = max_len(&r.hir)?;
            let most = match r.kind {
                RepetitionKind::ZeroOrOne => 1,
                RepetitionKind::Range(RepetitionRange::Exactly(n)) | RepetitionKind::Range(RepetitionRange::Bounded(_, n)) => n as usize,
                _ if inner == 0 => 0,
                _ => return None,
            };
            inner.checked_mul(most)
        }
        HirKind::Group(g) => max_len(&g.hir),
        HirKind::Concat(v) => v.iter().try_fold(0usize, |sum, part| sum.checked_add(max_len(part)?)),
        HirKind::Alternation(v) => v.iter().try_fold(0usize, |most, part| Some(most.max(max_len(part)?))),
    }
}

/// Where a regex is to be run to find the pattern's leftmost-first match at or after some offset:
/// `regex` on `text[base..end]` from `from`; its match starts `lead` bytes before the pattern's, or
/// (`lead == BEHIND_CHAR`) one character before.
struct Plan<'a> {
    regex: &'a Regex,
    base: usize,
    end: usize,
    from: usize,
    lead: usize,
}

const BEHIND_CHAR: usize = usize::MAX;

impl Plan<'_> {
    /// Where the pattern's match starts in `text`, for a match of the plan's regex starting at
    /// `start` of `text[base..]`.
    fn pattern_start(&self, text: &[u8], start: usize) -> usize {
        let at = self.base + start;
        if self.lead != BEHIND_CHAR {
            return at + self.lead;
        }
        at + match text[at] {
            b if b < 0x80 => 1,
            b if b >= 0xF0 => 4,
            b if b >= 0xE0 => 3,
            _ => 2,
        }
    }
}

/// Whether `c` is a word character (`\w`); ASCII ones without the engine's table search.
fn is_word(c: char) -> bool {
    if c.is_ascii() {
        c.is_ascii_alphanumeric() || c == '_'
    } else {
        regex_syntax::is_word_character(c)
    }
}

/// The character that ends at `at > 0`: its start, and the character (none for a malformed
/// byte).
fn char_before(text: &[u8], at: usize) -> (usize, Option<char>) {
    if text[at - 1] < 0x80 {
        return (at - 1, Some(text[at - 1] as char));
    }
    let mut q = at - 1;
    while q > 0 && at - q < 4 && (text[q] & 0xC0) == 0x80 {
        q -= 1;
    }
    match std::str::from_utf8(&text[q..at]) {
        Ok(c) if c.chars().count() == 1 => (q, c.chars().next()),
        _ => (at - 1, None),
    }
}

/// The character that starts at `at`, if a whole one does.
fn char_at(text: &[u8], at: usize) -> Option<char> {
    if let Some(&b) = text.get(at).filter(|b| **b < 0x80) {
        return Some(b as char);
    }
    let chunk = &text[at.min(text.len())..text.len().min(at + 4)];
    let valid = match std::str::from_utf8(chunk) {
        Ok(valid) => valid,
        Err(e) => std::str::from_utf8(&chunk[..e.valid_up_to()]).ok()?,
    };
    valid.chars().next()
}

/// Finds the pattern's leftmost-first match at or after `start`: `found` runs a plan and gives
/// what it found with the start of the pattern's match.
fn search<T>(re: &ZrRegex, text: &[u8], start: usize, found: impl Fn(&Plan) -> Option<(T, usize)>) -> Option<T> {
    // (A loose pattern past the size limit searches as a pattern without one.)
    let skip = match re.skip.as_ref().and_then(Lazy::get) {
        None => return search_from(re, text, start, &found),
        Some(skip) => skip,
    };
    // The loose pattern holds no word boundary, and the engine's misreading of `^` at a starting
    // point only adds matches there, so its leftmost match never starts after the pattern's.
    let mut at = skip.find_at(text, start)?.start();
    if let Some(anchored) = &re.anchored {
        // Each failed check costs at most `anchored_len` steps, or the length of the run it reads:
        // past a budget linear in the distance covered, the NFA simulation takes over.
        let mut spent = 0usize;
        while at > 0 && spent <= 4 * (at - start) + 4096 {
            let (base, before) = char_before(text, at);
            let regex = match anchored[before.is_none() as usize].get() {
                Some(regex) => regex,
                None => break,
            };
            // The check reads no further than its longest match and the character after it (for an
            // assertion there), so it runs on that stretch alone: short enough for the engine's
            // bounded backtracker where the lazy DFA gives up on a non-ASCII byte, instead of the
            // NFA simulation it sizes for the whole rest of the text.
            let (end, cost) = match re.alphabet.as_ref().and_then(Lazy::get) {
                Some(alphabet) => {
                    let cap = if re.anchored_len > 0 { re.anchored_len } else { MAX_RUN };
                    let limit = cap.min(text.len() - at);
                    let run = alphabet.find(&text[at..at + limit]).map_or(0, |m| m.end());
                    // The run ends where a whole character outside the pattern's stands; one cut
                    // by the window's end proves nothing, and then no bound is within reach.
                    if re.anchored_len == 0 && at + limit < text.len() && run + 4 > limit {
                        break;
                    }
                    (text.len().min(at + run + 4), run)
                }
                None if re.reads_end => (text.len(), re.anchored_len),
                None => (text.len().min(at + re.anchored_len + 4), re.anchored_len),
            };
            if let Some((t, _)) = found(&Plan { regex, base, end, from: 0, lead: at - base }) {
                return Some(t);
            }
            spent += cost + 16;
            at = skip.find_at(text, at + 1)?.start();
        }
    }
    search_from(re, text, at, &found)
}

/// Searches from `at` with the pattern itself or, where the engine would misread an assertion at
/// `at` (a word character before it, or `^` in the pattern), with the pattern behind the
/// character before `at`, from that character. Behind a character, the pattern cannot start just
/// after a malformed byte: when one lies before the match found, the one-byte form searches again.
fn search_from<T>(re: &ZrRegex, text: &[u8], at: usize, found: &impl Fn(&Plan) -> Option<(T, usize)>) -> Option<T> {
    let plain = Plan { regex: &re.re, base: 0, end: text.len(), from: at, lead: 0 };
    let resume = match &re.resume {
        Some(resume) if at > 0 => resume,
        _ => return found(&plain).map(|(t, _)| t),
    };
    let (q, before) = char_before(text, at);
    if !before.map_or(false, is_word) && !re.line_start_at_start {
        return found(&plain).map(|(t, _)| t);
    }
    if let (Some(_), Some(regex)) = (before, resume[0].get()) {
        let result = found(&Plan { regex, base: 0, end: text.len(), from: q, lead: BEHIND_CHAR });
        let end = result.as_ref().map_or(text.len(), |(_, s)| *s);
        if std::str::from_utf8(&text[at..end]).is_ok() {
            return result.map(|(t, _)| t);
        }
    }
    match resume[1].get() {
        Some(regex) => found(&Plan { regex, base: 0, end: text.len(), from: at - 1, lead: 1 }).map(|(t, _)| t),
        None => found(&plain).map(|(t, _)| t),
    }
}

/// The leftmost-first match at or after `start`: writes its start and end to `span[0..2]`.
/// `valid_utf8` says that `text` is valid UTF-8 (see `zr_text_is_utf8`).
#[no_mangle]
pub unsafe extern "C" fn zr_regex_find_at(
    re: *const ZrRegex,
    text: ZrText,
    start: usize,
    valid_utf8: bool,
    span: *mut usize,
) -> bool {
    match find_span(&*re, bytes(&text), start, valid_utf8) {
        Some((s, e)) => {
            *span = s;
            *span.add(1) = e;
            true
        }
        None => false,
    }
}

fn find_span(re: &ZrRegex, text: &[u8], start: usize, valid_utf8: bool) -> Option<(usize, usize)> {
    if let (true, Some(plan)) = (valid_utf8, &re.word_run) {
        return word_run_find(plan, text, start);
    }
    if let (true, Some(plan)) = (valid_utf8, &re.word_ends) {
        if let Some(found) = word_ends_find(plan, text, start) {
            return found;
        }
    }
    search(re, text, start, |p| {
        let m = p.regex.find_at(&text[p.base..p.end], p.from)?;
        let s = p.pattern_start(text, m.start());
        Some(((s, p.base + m.end()), s))
    })
}

/// For a pattern that never matches empty and whose matches hold a place quick to find (see
/// `Windows`), or one searched without the engine (see `WordRun`): gives each of its matches in
/// `text`, in order, to `found` (with `context`) and returns true. False, and nothing given, for
/// any other pattern.
#[no_mangle]
pub unsafe extern "C" fn zr_regex_find_all_windowed(
    re: *const ZrRegex,
    text: ZrText,
    valid_utf8: bool,
    context: *mut c_void,
    found: extern "C" fn(*mut c_void, usize, usize),
) -> bool {
    let re = &*re;
    let text = bytes(&text);
    match (&re.windows, &re.word_run) {
        (Some(w), _) => find_all_windowed(re, w, text, valid_utf8, &mut |s, e| found(context, s, e)),
        (None, Some(_)) => find_all_from(re, text, 0, valid_utf8, &mut |s, e| found(context, s, e)),
        (None, None) => return false,
    }
    true
}

/// As `zr_regex_find_at`, with every group: `slots` holds 2 * `zr_regex_groups` places, a group that
/// took no part gets SIZE_MAX twice.
#[no_mangle]
pub unsafe extern "C" fn zr_regex_captures_at(re: *const ZrRegex, text: ZrText, start: usize, slots: *mut usize) -> bool {
    let text = bytes(&text);
    let found = search(&*re, text, start, |p| {
        let mut locations = p.regex.capture_locations();
        let s = p.pattern_start(text, p.regex.captures_read_at(&mut locations, &text[p.base..p.end], p.from)?.start());
        Some(((locations, p.base, s), s))
    });
    let (locations, base, start) = match found {
        Some(f) => f,
        None => return false,
    };
    for i in 0..locations.len() {
        let (s, e) = locations.get(i).map_or((UNSET, UNSET), |(s, e)| (base + s, base + e));
        *slots.add(2 * i) = if i == 0 { start } else { s };
        *slots.add(2 * i + 1) = e;
    }
    true
}

/// The pattern with its Unicode word-boundary assertions dropped: it matches wherever the pattern
/// does (and maybe elsewhere), and the lazy DFA can run it on any text, which it cannot do with a
/// Unicode `\b` once a non-ASCII byte comes.
fn without_unicode_boundaries(h: Hir) -> Hir {
    rebuild(h, &|leaf| match leaf.kind() {
        HirKind::WordBoundary(hir::WordBoundary::Unicode) | HirKind::WordBoundary(hir::WordBoundary::UnicodeNegate) => {
            Hir::empty()
        }
        _ => leaf,
    }, &|_| {})
}

/// The pattern with each counted repetition above a few opened to "at least that few": it
/// matches wherever the pattern does. A set of the built-in patterns compiles in a fraction of the
/// time this way, and its DFA tracks far fewer states, since `{0,63}` no longer counts.
fn with_open_repeats(h: Hir) -> Hir {
    use regex_syntax::hir::{RepetitionKind, RepetitionRange};
    const FEW: u32 = 16;
    rebuild(h, &|leaf| leaf, &|r| {
        let (min, counted_many) = match r.kind {
            RepetitionKind::Range(RepetitionRange::Exactly(n)) => (n, n > FEW),
            RepetitionKind::Range(RepetitionRange::AtLeast(n)) => (n, n > FEW),
            RepetitionKind::Range(RepetitionRange::Bounded(n, m)) => (n, m > FEW),
            _ => (0, false),
        };
        if counted_many {
            r.kind = RepetitionKind::Range(RepetitionRange::AtLeast(min.min(FEW)));
        }
    })
}

/// What a loose set asks a short text for one pattern, before the run sets are numbered.
struct Filters {
    hir: Arc<Hir>,
    need: Vec<ByteSet>,
    need_tree: Need,
    runs: Vec<(ByteSet, usize)>,
    factor: Option<Literals>,
}

fn filters_of(p: &str) -> Result<Filters, regex_syntax::Error> {
    let h = parsed(p)?;
    let mut need = Vec::new();
    required_bytes(&h, &mut need);
    need.sort_by_key(byte_set_size);
    let mut runs = Vec::new();
    required_runs(&h, &mut runs);
    runs.sort_by_key(|(_, n)| usize::MAX - n);
    Ok(Filters {
        need_tree: need_of(&h),
        factor: factor(&ascii_case_folded(without_assertions((*h).clone()))),
        need,
        runs,
        hir: h,
    })
}

/// Threads, the caller's included, that work out the filters of a set's patterns.
const SET_THREADS: usize = 4;

/// `one` of each item, in the items' order, worked out on up to `SET_THREADS` threads.
fn side_by_side<T: Sync, R: Send>(items: &[T], one: impl Fn(&T) -> R + Sync) -> Vec<R> {
    let next = AtomicUsize::new(0);
    let work = || {
        let mut done = Vec::new();
        loop {
            let i = next.fetch_add(1, Ordering::Relaxed);
            if i >= items.len() {
                return done;
            }
            done.push((i, one(&items[i])));
        }
    };
    let mut all: Vec<(usize, R)> = std::thread::scope(|scope| {
        let helpers: Vec<_> = (1..SET_THREADS.min(items.len()))
            .filter_map(|_| std::thread::Builder::new().spawn_scoped(scope, work).ok())
            .collect();
        let mut all = work();
        for helper in helpers {
            // (A helper cannot panic: the library aborts instead.)
            if let Ok(done) = helper.join() {
                all.extend(done);
            }
        }
        all
    });
    all.sort_by_key(|(i, _)| *i);
    all.into_iter().map(|(_, r)| r).collect()
}

/// A set of `count` patterns searched together. With `loose`, each pattern is first widened as
/// `without_unicode_boundaries` and `with_open_repeats` do, so that the set answers "may match" in
/// one DFA pass.
#[no_mangle]
pub unsafe extern "C" fn zr_set_new(
    patterns: *const ZrText,
    count: usize,
    loose: bool,
    limits: ZrLimits,
    error: *mut ZrText,
) -> *mut ZrSet {
    let mut sources = Vec::with_capacity(count);
    let mut parsed_patterns = Vec::new();
    let mut needs = Vec::with_capacity(count);
    let mut need_trees = Vec::with_capacity(count);
    let mut runs = Vec::with_capacity(count);
    let mut run_sets: Vec<ByteSet> = Vec::new();
    let mut factor_lits: Vec<Vec<u8>> = Vec::new();
    let mut factor_owner = Vec::new();
    let mut without_factor = Vec::with_capacity(count);
    let mut texts = Vec::with_capacity(count);
    for i in 0..count {
        match pattern_str(&*patterns.add(i), error) {
            Some(p) => texts.push(p),
            None => return std::ptr::null_mut(),
        }
    }
    if !loose {
        sources.extend(texts.iter().map(|p| p.to_string()));
    }
    // Each pattern's filters are worked out on its own, several patterns side by side, and taken in
    // pattern order below, so the set is the same whichever thread did which.
    let filters = if loose { side_by_side(&texts, |p: &&str| filters_of(p)) } else { Vec::new() };
    for (i, filters) in filters.into_iter().enumerate() {
        match filters {
            // Once a pattern of a set has matched, every later state of the set's DFA holds its
            // match, and the engine then looks over the whole state at each byte to learn whether
            // only matches are left: on text where many patterns match that costs about 100 ns a
            // byte. Carried on to the end of the text, a pattern's match only completes there, so
            // the states on the way are plain ones.
            Ok(f) => {
                needs.push(f.need);
                need_trees.push(f.need_tree);
                runs.push(
                    f.runs
                        .into_iter()
                        .filter_map(|(set, n)| {
                            let k = run_sets.iter().position(|s| *s == set).unwrap_or_else(|| {
                                run_sets.push(set);
                                run_sets.len() - 1
                            });
                            (k < MAX_RUN_SETS).then(|| (k, n))
                        })
                        .take(2)
                        .collect(),
                );
                let first_factor = factor_lits.len();
                match f.factor {
                    Some(lits) => {
                        for lit in lits.literals() {
                            if !factor_lits[first_factor..].iter().any(|l| l == &lit[..]) {
                                factor_lits.push(lit.to_vec());
                                factor_owner.push(i);
                            }
                        }
                        without_factor.push(false);
                    }
                    None => without_factor.push(true),
                }
                parsed_patterns.push(f.hir);
            }
            Err(e) => {
                give_error(error, engine_message(&regex::Error::Syntax(e.to_string())));
                return std::ptr::null_mut();
            }
        }
    }
    // A loose set only says which patterns may match, so it is compiled on first use (the patterns
    // parsed above); an exact one is compiled now, for its errors, with each pattern alone.
    let mut each = Vec::new();
    let mut state = SetState::Pending;
    if !loose {
        match RegexSetBuilder::new(&sources).size_limit(limits.size).dfa_size_limit(limits.dfa_size).build() {
            Ok(set) => state = SetState::Ready(Arc::new(set)),
            Err(e) => {
                give_error(error, engine_message(&e));
                return std::ptr::null_mut();
            }
        }
        for p in &sources {
            match RegexBuilder::new(p).size_limit(limits.size).dfa_size_limit(limits.dfa_size).build() {
                Ok(re) => each.push(re),
                Err(e) => {
                    give_error(error, engine_message(&e));
                    return std::ptr::null_mut();
                }
            }
        }
    }
    // The pair of the text's first byte and the zero byte before it is never looked up as one.
    let mut pairs = Box::new([0u8; 65536]);
    let mut pair_owners: Vec<Vec<usize>> = vec![Vec::new()];
    let mut in_factors = vec![false; count];
    let mut long_lits = Vec::new();
    let mut long_owner = Vec::new();
    for (lit, owner) in factor_lits.into_iter().zip(factor_owner) {
        let slot = match lit.as_slice() {
            &[a, b] if a != 0 => Some((a.to_ascii_lowercase() as usize) << 8 | b.to_ascii_lowercase() as usize),
            _ => None,
        };
        match slot {
            Some(slot) if pairs[slot] != 0 || pair_owners.len() < 256 => {
                if pairs[slot] == 0 {
                    pairs[slot] = pair_owners.len() as u8;
                    pair_owners.push(Vec::new());
                }
                let owners = &mut pair_owners[pairs[slot] as usize];
                if !owners.contains(&owner) {
                    owners.push(owner);
                }
            }
            _ => {
                long_lits.push(lit);
                long_owner.push(owner);
                in_factors[owner] = true;
            }
        }
    }
    let (factor_lits, factor_owner) = (long_lits, long_owner);
    let factors = (!factor_lits.is_empty()).then(|| Factors::new(factor_lits, factor_owner));
    Box::into_raw(Box::new(ZrSet {
        set: Mutex::new(state),
        parsed: parsed_patterns,
        limits,
        each,
        needs,
        need_trees,
        runs,
        run_table: run_table(&run_sets),
        factors,
        without_factor,
        pairs,
        pair_owners,
        in_factors,
        long_seen: AtomicUsize::new(0),
        since_swap: AtomicUsize::new(0),
    }))
}

#[no_mangle]
pub unsafe extern "C" fn zr_set_free(set: *mut ZrSet) {
    if !set.is_null() {
        drop(Box::from_raw(set));
    }
}

/// Whether pattern `index` matches (for a loose set: may match) somewhere in a short text (under
/// `SHORT_TEXT` bytes): what `zr_set_matches` marks for it, found for that pattern alone.
#[no_mangle]
pub unsafe extern "C" fn zr_set_may_match(set: *const ZrSet, text: ZrText, index: usize) -> bool {
    let set = &*set;
    let text = bytes(&text);
    if !set.each.is_empty() {
        return set.each.get(index).map_or(false, |re| re.is_match(text));
    }
    if index >= set.needs.len() {
        return false;
    }
    let (present, pairs_seen) = bytes_present(text, &set.pairs);
    let held = set.without_factor[index]
        || set.pair_owners.iter().enumerate().any(|(k, owners)| pairs_seen[k] && owners.contains(&index))
        || (set.in_factors[index] && set.factors.as_ref().map_or(false, |f| f.owner_found(text, index)));
    let needs_met = set.needs[index].iter().all(|need| meets(need, &present)) && set.need_trees[index].holds(&present);
    if !held || !needs_met {
        return false;
    }
    if set.runs[index].is_empty() {
        return true;
    }
    let longest = longest_runs(text, &set.run_table);
    set.runs[index].iter().all(|&(k, n)| longest[k] as usize >= n.min(255))
}

/// Marks in `matched[0..count]` (1 or 0) which patterns match somewhere in `text` (for a loose set:
/// may match); returns how many.
#[no_mangle]
pub unsafe extern "C" fn zr_set_matches(set: *const ZrSet, text: ZrText, matched: *mut u8) -> usize {
    let set = &*set;
    let text = bytes(&text);
    let mut n = 0;
    let one_by_one = || {
        let mut n = 0;
        // (An exact set holds its patterns alone; a loose one its filters.)
        if !set.each.is_empty() {
            for (i, re) in set.each.iter().enumerate() {
                let hit = re.is_match(text);
                *matched.add(i) = hit as u8;
                n += hit as usize;
            }
            return n;
        }
        let (present, pairs_seen) = bytes_present(text, &set.pairs);
        let mut held = set.without_factor.clone();
        for (k, owners) in set.pair_owners.iter().enumerate() {
            if pairs_seen[k] {
                for &i in owners {
                    held[i] = true;
                }
            }
        }
        if let Some(factors) = &set.factors {
            let mut missing = (0..held.len()).filter(|&i| !held[i] && set.in_factors[i]).count();
            if missing > 0 {
                factors.owners_found(text, &mut |owner| {
                    let h = &mut held[owner];
                    if !*h {
                        *h = true;
                        missing -= 1;
                    }
                    missing == 0
                });
            }
        }
        let mut longest: Option<[u8; MAX_RUN_SETS]> = None;
        for i in 0..set.needs.len() {
            let mut hit =
                held[i] && set.needs[i].iter().all(|need| meets(need, &present)) && set.need_trees[i].holds(&present);
            if hit && !set.runs[i].is_empty() {
                let longest = longest.get_or_insert_with(|| longest_runs(text, &set.run_table));
                hit = set.runs[i].iter().all(|&(k, n)| longest[k] as usize >= n.min(255));
            }
            *matched.add(i) = hit as u8;
            n += hit as usize;
        }
        n
    };
    if text.len() < SHORT_TEXT {
        return one_by_one();
    }
    let current = {
        let mut guard = match set.set.lock() {
            Ok(guard) => guard,
            Err(poisoned) => poisoned.into_inner(),
        };
        // Until enough long text has come, the patterns that pass the filters search on their own:
        // building the set and its first DFA states costs more than that saves on a few texts.
        // Only text read before this one counts: a single long text is filtered, never pays the build.
        let due = || set.long_seen.fetch_add(text.len(), Ordering::Relaxed) >= BUILD_AFTER;
        if matches!(*guard, SetState::Pending) && due() {
            let limits = &set.limits;
            // (Only a loose set waits: its patterns widened, as `zr_set_new` says.)
            let widened = |h: &Arc<Hir>| with_open_repeats(without_unicode_boundaries((**h).clone()));
            let sources: Vec<String> = set.parsed.iter().map(|h| format!("(?:{})(?s-u:.)*\\z", widened(h))).collect();
            *guard = match RegexSetBuilder::new(&sources).size_limit(limits.size).dfa_size_limit(limits.dfa_size).build() {
                Ok(compiled) => SetState::Ready(Arc::new(compiled)),
                Err(_) => SetState::Failed,
            };
        }
        match &*guard {
            SetState::Ready(current) => Arc::clone(current),
            _ => return one_by_one(),
        }
    };
    let began = Instant::now();
    let m = current.matches(text);
    // The DFA stays near a microsecond a byte even while it builds its states; a fresh copy reads a
    // megabyte before it can be judged, or it would be swapped while it still builds its first
    // states, over and over.
    let read = set.since_swap.fetch_add(text.len(), Ordering::Relaxed) + text.len();
    if read >= SWAP_AFTER && began.elapsed() > Duration::from_micros(4 * text.len() as u64 + 1000) {
        if let Ok(mut guard) = set.set.lock() {
            if matches!(&*guard, SetState::Ready(now) if Arc::ptr_eq(now, &current)) {
                *guard = SetState::Ready(Arc::new((*current).clone()));
                set.since_swap.store(0, Ordering::Relaxed);
            }
        }
    }
    for i in 0..m.len() {
        let hit = m.matched(i);
        *matched.add(i) = hit as u8;
        n += hit as usize;
    }
    n
}

/// Needle bytes up to which the literal automaton is built as a DFA: above it, the DFA's table of
/// transitions costs more to build (and to hold) than its faster steps save; the NFA finds the same
/// occurrences. The two matchers a document's apply builds over a matter's 200 values took about
/// 80 ms as DFAs, more than searching the document's text with them.
const LITERALS_DFA_BYTES: usize = 2 * 1024;

/// An automaton over `count` literal byte strings, for finding every occurrence of all of them.
#[no_mangle]
pub unsafe extern "C" fn zr_literals_new(needles: *const ZrText, count: usize) -> *mut ZrLiterals {
    let list: Vec<&[u8]> = (0..count).map(|i| bytes(&*needles.add(i))).collect();
    let total: usize = list.iter().map(|n| n.len()).sum();
    let ac = AhoCorasickBuilder::new()
        .match_kind(MatchKind::Standard)
        .dfa(total <= LITERALS_DFA_BYTES)
        .build(&list);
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

/// Longest text `zr_pattern_may_match` reads; it answers yes for a longer one.
const MAY_MATCH_TEXT: usize = 16 << 10;

/// Byte places 0..=n of a text, one bit each.
#[derive(Clone)]
struct Places(Vec<u64>);

impl Places {
    fn none(n: usize) -> Places {
        Places(vec![0; n / 64 + 1])
    }

    fn add(&mut self, at: usize) {
        self.0[at >> 6] |= 1 << (at & 63);
    }

    fn is_empty(&self) -> bool {
        self.0.iter().all(|&w| w == 0)
    }

    fn join(&mut self, other: &Places) {
        self.0.iter_mut().zip(&other.0).for_each(|(a, b)| *a |= b);
    }

    fn without(&self, other: &Places) -> Places {
        Places(self.0.iter().zip(&other.0).map(|(a, b)| a & !b).collect())
    }

    fn each(&self) -> impl Iterator<Item = usize> + '_ {
        self.0.iter().enumerate().flat_map(|(k, &word)| {
            let mut w = word;
            std::iter::from_fn(move || {
                (w != 0).then(|| {
                    let b = w.trailing_zeros() as usize;
                    w &= w - 1;
                    k * 64 + b
                })
            })
        })
    }
}

/// The character of valid UTF-8 that starts at `at`, and its length; none at the end of the text or
/// at a malformed byte, which no character of a class matches.
fn whole_char_at(text: &[u8], at: usize) -> Option<(char, usize)> {
    let chunk = &text[at..(at + 4).min(text.len())];
    let valid = match std::str::from_utf8(chunk) {
        Ok(s) => s,
        Err(e) => std::str::from_utf8(&chunk[..e.valid_up_to()]).ok()?,
    };
    valid.chars().next().map(|c| (c, c.len_utf8()))
}

/// Where in `text` a match of `h` that starts at one of `from` can end, each assertion read as true:
/// every place a match of `h` can end, and maybe more. The ways of a repetition are followed one
/// step at a time from the places no fewer steps reached, so the work is bounded by the text's
/// length times the pattern's size, as a search's is.
fn match_ends(h: &Hir, text: &[u8], from: &Places) -> Places {
    use regex_syntax::hir::{RepetitionKind, RepetitionRange};
    let n = text.len();
    let step = |next: &dyn Fn(usize) -> Option<usize>| {
        let mut out = Places::none(n);
        from.each().filter_map(|at| next(at)).for_each(|end| out.add(end));
        out
    };
    match h.kind() {
        HirKind::Empty | HirKind::Anchor(_) | HirKind::WordBoundary(_) => from.clone(),
        HirKind::Literal(hir::Literal::Unicode(c)) => {
            let mut buf = [0u8; 4];
            let bytes = c.encode_utf8(&mut buf).as_bytes();
            step(&|at| text[at..].starts_with(bytes).then(|| at + bytes.len()))
        }
        HirKind::Literal(hir::Literal::Byte(b)) => step(&|at| (text.get(at) == Some(b)).then(|| at + 1)),
        HirKind::Class(hir::Class::Unicode(c)) => step(&|at| {
            let (ch, len) = whole_char_at(text, at)?;
            class_holds(c, ch).then(|| at + len)
        }),
        HirKind::Class(hir::Class::Bytes(c)) => step(&|at| {
            let b = *text.get(at)?;
            c.iter().any(|r| r.start() <= b && b <= r.end()).then(|| at + 1)
        }),
        HirKind::Group(g) => match_ends(&g.hir, text, from),
        HirKind::Concat(parts) => {
            let mut at = from.clone();
            for part in parts {
                if at.is_empty() {
                    break;
                }
                at = match_ends(part, text, &at);
            }
            at
        }
        HirKind::Alternation(branches) => {
            let mut out = Places::none(n);
            branches.iter().for_each(|b| out.join(&match_ends(b, text, from)));
            out
        }
        HirKind::Repetition(r) => {
            let (fewest, most) = match r.kind {
                RepetitionKind::ZeroOrOne => (0, Some(1)),
                RepetitionKind::ZeroOrMore => (0, None),
                RepetitionKind::OneOrMore => (1, None),
                RepetitionKind::Range(RepetitionRange::Exactly(m)) => (m, Some(m)),
                RepetitionKind::Range(RepetitionRange::AtLeast(m)) => (m, None),
                RepetitionKind::Range(RepetitionRange::Bounded(m, k)) => (m, Some(k)),
            };
            let mut at = from.clone();
            for _ in 0..fewest {
                if at.is_empty() {
                    return at;
                }
                at = match_ends(&r.hir, text, &at);
            }
            // A place first reached after k steps has more steps left than when reached later.
            let mut reached = at.clone();
            let mut fresh = at;
            let mut left = most.map(|m| m.saturating_sub(fewest));
            while !fresh.is_empty() && left != Some(0) {
                fresh = match_ends(&r.hir, text, &fresh).without(&reached);
                reached.join(&fresh);
                left = left.map(|l| l - 1);
            }
            reached
        }
    }
}

/// Whether `pattern` (checked with `zr_regex_check`) may match somewhere in `text`: false only where
/// it cannot, whatever its assertions say, so a caller may skip compiling a pattern for a text it
/// has no match in. Reads no text longer than `MAY_MATCH_TEXT` (the answer is then yes).
#[no_mangle]
pub unsafe extern "C" fn zr_pattern_may_match(pattern: ZrText, text: ZrText) -> bool {
    let text = bytes(&text);
    let h = match std::str::from_utf8(bytes(&pattern)).ok().and_then(|p| parsed(p).ok()) {
        Some(h) => h,
        None => return true,
    };
    if text.len() > MAY_MATCH_TEXT || h.is_match_empty() {
        return true;
    }
    let mut anywhere = Places::none(text.len());
    (0..=text.len()).for_each(|at| anywhere.add(at));
    !match_ends(&h, text, &anywhere).is_empty()
}

/// The characters of the narrow form of a pattern: Latin letters with their marks and IPA
/// (U+0000 to U+02FF) and general punctuation, super- and subscripts and currency signs (U+2000 to
/// U+20BF). Text in English and the other Latin-script languages the packs serve seldom holds
/// anything else; the full Unicode classes (`\d`, `\w`, `\s` and their negations) are large.
const NARROW_CHARS: [(char, char); 2] = [('\u{0}', '\u{2FF}'), ('\u{2000}', '\u{20BF}')];

/// `h` with every class of characters cut down to the narrow characters, and whether any was: on a
/// text of narrow characters alone it matches exactly where `h` does, with the same groups, as
/// each step that reads a character reads one of them. A class that holds none of them keeps
/// one character of its own, which no such text holds.
fn narrowed(h: &Hir) -> (Hir, bool) {
    let all = |v: &[Hir]| {
        let mut changed = false;
        let parts = v
            .iter()
            .map(|part| {
                let (p, c) = narrowed(part);
                changed |= c;
                p
            })
            .collect::<Vec<_>>();
        (parts, changed)
    };
    match h.kind() {
        HirKind::Class(hir::Class::Unicode(c)) => {
            let mut cut = c.clone();
            cut.intersect(&hir::ClassUnicode::new(NARROW_CHARS.iter().map(|&(a, b)| hir::ClassUnicodeRange::new(a, b))));
            if cut.ranges() == c.ranges() {
                return (h.clone(), false);
            }
            if cut.ranges().is_empty() {
                let first = c.ranges()[0].start();
                cut = hir::ClassUnicode::new([hir::ClassUnicodeRange::new(first, first)]);
            }
            (Hir::class(hir::Class::Unicode(cut)), true)
        }
        HirKind::Repetition(r) => {
            let (inner, changed) = narrowed(&r.hir);
            if !changed {
                return (h.clone(), false);
            }
            (Hir::repetition(hir::Repetition { kind: r.kind.clone(), greedy: r.greedy, hir: Box::new(inner) }), true)
        }
        HirKind::Group(g) => {
            let (inner, changed) = narrowed(&g.hir);
            if !changed {
                return (h.clone(), false);
            }
            (Hir::group(hir::Group { kind: g.kind.clone(), hir: Box::new(inner) }), true)
        }
        HirKind::Concat(v) => match all(v) {
            (parts, true) => (Hir::concat(parts), true),
            _ => (h.clone(), false),
        },
        HirKind::Alternation(v) => match all(v) {
            (parts, true) => (Hir::alternation(parts), true),
            _ => (h.clone(), false),
        },
        _ => (h.clone(), false),
    }
}

/// The narrow form of `pattern` (see `NARROW_CHARS`) in `out`, to release with `zr_text_free`; false
/// where the pattern has none (it reads nothing outside the narrow characters) or does not parse.
#[no_mangle]
pub unsafe extern "C" fn zr_pattern_narrowed(pattern: ZrText, out: *mut ZrText) -> bool {
    let p = match std::str::from_utf8(bytes(&pattern)) {
        Ok(p) => p,
        Err(_) => return false,
    };
    match parsed(p) {
        Ok(h) => match narrowed(&h) {
            (narrow, true) => {
                // Kept as this parse of the narrow form, which is compiled next (`zr_regex_new`).
                let text = narrow.to_string();
                let mut checked = CHECKED.lock().unwrap_or_else(|poisoned| poisoned.into_inner());
                checked.get_or_insert_with(HashMap::new).entry(text.clone()).or_insert_with(|| Arc::new(narrow));
                drop(checked);
                give_error(out, text);
                true
            }
            _ => false,
        },
        Err(_) => false,
    }
}
