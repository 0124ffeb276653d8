// Test helper: Python's email package (policy default) as the independent reader of a written message.
// `python_check` parses the input and the output, lists every defect of the output that the input did
// not have, and searches every header (decoded) and every part (transfer encoding and charset
// decoded, attached messages and delivery reports walked; folded lines joined as a calendar reader
// joins them; uuencoded files decoded) for each value: as written ignoring case, and for values of
// five digits or more also with the separators between digits removed.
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
import sys, re, binascii, email, email.policy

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

}  // namespace eml_oracle
