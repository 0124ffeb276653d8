// Test helper: Python's email package (policy default) as the independent reader of a written message.
// `python_check` parses the input and the output, lists every defect of the output that the input did
// not have, and searches every header (decoded) and every part (transfer encoding and charset
// decoded, attached messages and delivery reports walked; folded lines joined as a calendar reader
// joins them; uuencoded files decoded) for each value: as written ignoring case, and for values of
// five digits or more also with the separators between digits removed. An HTML part is also read as
// a browser shows it (elements hidden by style or attribute dropped, inline tags joined) and as a
// reader that ignores styles shows it (all its text, inline tags joined).
#pragma once

#include <string>
#include <vector>

#include "engine/tests/support/zip_fixture.h"

namespace eml_oracle {

// Empty when the output is clean; otherwise one line per new defect ("defect: Name") and per value
// found ("leak: value in place"); "python: ..." when a message could not be read.
inline std::string python_check(const std::string& input, const std::string& output,
                                const std::vector<std::string>& values) {
  static const char* SCRIPT = R"(
import sys, re, binascii, email, email.policy, html.parser

def load(path):
    with open(path, 'rb') as f:
        return email.message_from_binary_file(f, policy=email.policy.default)

def defects(msg):
    found = set()
    for part in msg.walk():
        found.update(type(d).__name__ for d in part.defects)
        for name, value in part.items():
            found.update(type(d).__name__ for d in getattr(value, 'defects', ()))
    return found

def texts(msg):
    for part in msg.walk():
        for name, value in part.items():
            yield 'header %s' % name, str(value)
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True)
        if data is None:
            continue
        charset = part.get_content_charset() or 'utf-8'
        try:
            text = data.decode(charset, errors='replace')
        except LookupError:
            text = data.decode('utf-8', errors='replace')
        yield 'body %s' % part.get_content_type(), text
        if part.get_content_type() == 'text/html':
            # What a browser shows (hidden elements dropped, inline tags joined), and what a reader
            # that ignores styles shows (every text joined).
            yield 'shown html', html_text(text, True)
            yield 'html text', html_text(text, False)
        # What a calendar or card reader shows: folded lines joined.
        yield 'unfolded %s' % part.get_content_type(), re.sub(r'\r?\n[ \t]', '', text)
        # Files uuencoded in a text, which mail programs show as attachments.
        for block in re.findall(r'(?ms)^begin [^\n]*\n(.*?)^end', text):
            data = b''
            for line in block.splitlines():
                try:
                    data += binascii.a2b_uu(line.encode('latin-1', 'replace'))
                except binascii.Error:
                    break
            yield 'uuencoded in %s' % part.get_content_type(), data.decode('utf-8', 'replace')

BLOCKS = {'p', 'div', 'br', 'tr', 'td', 'th', 'li', 'table', 'ul', 'ol', 'blockquote', 'pre', 'hr',
          'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'title', 'body', 'html', 'head', 'section', 'article'}
VOID = {'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'wbr'}

class Shown(html.parser.HTMLParser):
    def __init__(self, drop_hidden):
        super().__init__(convert_charrefs=True)
        self.drop, self.out, self.stack, self.skip = drop_hidden, [], [], 0
    def handle_starttag(self, tag, attrs):
        if tag in BLOCKS:
            self.out.append('\n')
        if tag in VOID:
            return
        style = re.sub(r'\s', '', (dict(attrs).get('style') or '').lower())
        hides = self.drop and ('hidden' in dict(attrs) or 'display:none' in style or 'mso-hide:all' in style)
        self.stack.append((tag, hides or tag in ('style', 'script')))
        if self.stack[-1][1]:
            self.skip += 1
    def handle_endtag(self, tag):
        if tag in BLOCKS:
            self.out.append('\n')
        for k in range(len(self.stack) - 1, -1, -1):
            if self.stack[k][0] == tag:
                self.skip -= sum(1 for _, h in self.stack[k:] if h)
                del self.stack[k:]
                break
    def handle_data(self, data):
        if not self.skip:
            self.out.append(data)

def html_text(text, drop_hidden):
    p = Shown(drop_hidden)
    p.feed(text)
    p.close()
    return ''.join(p.out)

def compact(s):
    return re.sub(r'(?<=\d)[\s\-./()]+(?=\d)|\+(?=\d)', '', s)

try:
    before, after = load(sys.argv[1]), load(sys.argv[2])
    for name in sorted(defects(after) - defects(before)):
        print('defect:', name)
    for where, text in texts(after):
        folded = text.casefold()
        for value in sys.argv[3:]:
            hit = value.casefold() in folded
            if not hit and sum(c.isdigit() for c in value) >= 5:
                hit = compact(value) in compact(text)
            if hit:
                print('leak: %s in %s' % (value, where))
except Exception as e:
    print('python:', type(e).__name__, e)
)";
  zip_fixture::TempFile in(input, ".eml"), out(output, ".eml");
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", SCRIPT, in.path(), out.path()};
  argv.insert(argv.end(), values.begin(), values.end());
  const zip_fixture::Run run = zip_fixture::run(argv);
  if (run.status != 0) return "python: exit " + std::to_string(run.status) + "\n" + run.out;
  return run.out;
}

// What a Python script prints for one message, given as its only argument; "python: exit N" and its
// output when it fails.
inline std::string run_on_message(const char* script, const std::string& message) {
  zip_fixture::TempFile in(message, ".eml");
  const zip_fixture::Run run = zip_fixture::run({"/usr/bin/python3", "-c", script, in.path()});
  if (run.status != 0) return "python: exit " + std::to_string(run.status) + "\n" + run.out;
  return run.out;
}

// The content type of every part in walk order as Python's email package reads the message (an
// attached message's parts included), one per line, each followed by "stale Content-MD5" when the
// part's checksum does not match its decoded body; "python: ..." when it cannot read it.
inline std::string python_structure(const std::string& message) {
  static const char* SCRIPT = R"(
import sys, base64, hashlib, email, email.policy
try:
    with open(sys.argv[1], 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    for part in msg.walk():
        print(part.get_content_type())
        md5 = part.get('Content-MD5')
        if md5 is not None and not part.is_multipart():
            body = part.get_payload(decode=True) or b''
            if base64.b64encode(hashlib.md5(body).digest()).decode() != str(md5).strip():
                print('stale Content-MD5')
except Exception as e:
    print('python:', type(e).__name__, e)
)";
  return run_on_message(SCRIPT, message);
}

// The file name of every part that has one, as Python's email package reads it, one per line.
inline std::string python_names(const std::string& message) {
  static const char* SCRIPT = R"(
import sys, email, email.policy
try:
    with open(sys.argv[1], 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    for part in msg.walk():
        if part.get_filename() is not None:
            sys.stdout.buffer.write(part.get_filename().encode('utf-8', 'backslashreplace') + b'\n')
except Exception as e:
    print('python:', type(e).__name__, e)
)";
  return run_on_message(SCRIPT, message);
}

// Every value that a recipient's programs could read in the message, opening what mail carries at
// every depth: each part decoded (attached messages walked), zip packages and their members (a
// package that does not open is "broken: place"), gzip and tar, files uuencoded in a text, the attributes of a TNEF file
// (winmail.dat) with its compressed RTF body, RTF with its escapes resolved, the base64 values of
// cards and calendars; each read as UTF-8 and UTF-16LE. One line per find ("leak: value in place");
// empty when clean, "python: ..." when the message could not be read.
inline std::string python_deep_leaks(const std::string& message, const std::vector<std::string>& values) {
  static const char* SCRIPT = R"PY(
import sys, io, re, gzip, struct, tarfile, zipfile, base64, binascii, email, email.policy

def lzfu(data):
    size, raw, magic = struct.unpack('<III', data[:12])
    if magic == 0x414c454d:
        return data[16:16 + raw]
    pre = (b'{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern '
           b'\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0'
           b'\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx')
    d = bytearray(4096); d[:len(pre)] = pre; w = len(pre); out = bytearray(); i = 16
    while i < len(data):
        ctl = data[i]; i += 1
        for bit in range(8):
            if i >= len(data):
                break
            if ctl & (1 << bit):
                ref = struct.unpack('>H', data[i:i + 2])[0]; i += 2
                if ref >> 4 == w:
                    return bytes(out)
                for k in range((ref & 15) + 2):
                    c = d[((ref >> 4) + k) % 4096]; out.append(c); d[w] = c; w = (w + 1) % 4096
            else:
                c = data[i]; i += 1; out.append(c); d[w] = c; w = (w + 1) % 4096
    return bytes(out)

def rtf_text(data):
    t = data.decode('latin-1')
    t = re.sub(r"\\'([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]).decode('cp1252', 'replace'), t)
    t = re.sub(r'\\u(-?\d+)\??', lambda m: chr(int(m.group(1)) % 65536), t)
    return re.sub(r'\\[a-z]+-?\d* ?|[{}\r\n]', '', t)

def texts(data, where, depth):
    yield where, data.decode('utf-8', 'replace')
    yield where + ' (UTF-16LE)', data.decode('utf-16-le', 'replace')
    if depth > 8:
        return
    if data[:4] == b'PK\x03\x04':
        try:
            z = zipfile.ZipFile(io.BytesIO(data))
            for name in z.namelist():
                yield where + '!' + name, name
                yield from texts(z.read(name), where + '!' + name, depth + 1)
        except Exception as e:
            print('broken: %s (%s)' % (where, e))
    if data[:2] == b'\x1f\x8b':
        try:
            yield from texts(gzip.decompress(data), where + '!gunzip', depth + 1)
        except Exception as e:
            print('broken: %s (%s)' % (where, e))
    try:
        with tarfile.open(fileobj=io.BytesIO(data)) as t:
            for m in t.getmembers():
                f = t.extractfile(m)
                yield where + '!' + m.name, m.name
                if f:
                    yield from texts(f.read(), where + '!' + m.name, depth + 1)
    except Exception:
        pass
    if data[:4] == struct.pack('<I', 0x223E9F78):
        i = 6
        while i + 9 <= len(data):
            level, tag, n = struct.unpack('<BII', data[i:i + 9])
            value = data[i + 9:i + 9 + n]; i += 11 + n
            yield from texts(value, where + '!tnef %08x' % tag, depth + 1)
            for m in re.finditer(b'LZFu', value):
                if m.start() >= 8:
                    yield where + '!tnef rtf', rtf_text(lzfu(value[m.start() - 8:]))
    if data.lstrip()[:5] == b'{\\rtf':
        yield where + ' (RTF)', rtf_text(data)
    for block in re.findall(r'(?ms)^begin [0-7]{3,4} [^\n]*\n(.*?)^end', data.decode('latin-1')):
        try:
            yield from texts(b''.join(binascii.a2b_uu(line) for line in block.splitlines()), where + '!uuencoded', depth + 1)
        except binascii.Error as e:
            print('broken: %s uuencoded (%s)' % (where, e))
    unfolded = re.sub(r'\r?\n[ \t]', '', data.decode('latin-1'))
    for m in re.finditer(r'(?i)(?:ENCODING=(?:b|base64)[^:\r\n]*:|;base64,)([A-Za-z0-9+/=]+)', unfolded):
        try:
            yield from texts(base64.b64decode(m.group(1)), where + '!base64 value', depth + 1)
        except Exception:
            pass

def compact(s):
    return re.sub(r'(?<=\d)[\s\-./()]+(?=\d)|\+(?=\d)', '', s)

try:
    with open(sys.argv[1], 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    found = set()
    for n, part in enumerate(msg.walk()):
        if part.is_multipart() or part.get_content_type() == 'message/rfc822':
            continue
        data = part.get_payload(decode=True)
        if data is None:
            continue
        for where, text in texts(data, 'part %d %s' % (n, part.get_content_type()), 0):
            folded = text.casefold()
            for value in sys.argv[2:]:
                hit = value.casefold() in folded
                if not hit and sum(c.isdigit() for c in value) >= 5:
                    hit = compact(value) in compact(text)
                if hit and (value, where) not in found:
                    found.add((value, where))
                    print('leak: %s in %s' % (value, where))
except Exception as e:
    print('python:', type(e).__name__, e)
)PY";
  zip_fixture::TempFile in(message, ".eml");
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", SCRIPT, in.path()};
  argv.insert(argv.end(), values.begin(), values.end());
  const zip_fixture::Run run = zip_fixture::run(argv);
  if (run.status != 0) return "python: exit " + std::to_string(run.status) + "\n" + run.out;
  return run.out;
}

}  // namespace eml_oracle
