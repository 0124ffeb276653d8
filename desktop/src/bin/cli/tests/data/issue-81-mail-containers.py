# Writes the issue-81 mail fixtures of containers and files under other types into the folder given
# (python3 issue-81-mail-containers.py OUT). Each holds "Anna Berg", her address and an IBAN in the
# body, so that the matter knows them, and again in one place a reader opens.
import base64, binascii, io, os, struct, sys, tarfile, zipfile, zlib
from email import encoders, policy
from email.mime.base import MIMEBase
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.message import EmailMessage

SECRET = "Contract for Anna Berg, write to anna.berg@example.com, IBAN DE89 3704 0044 0532 0130 00."
OUT = sys.argv[1]


def docx(stored=False):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w', zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr('word/document.xml', '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:body></w:document>' % SECRET)
    return b.getvalue()


def png_with_text(text):
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 0, 0, 0, 0)) +
            chunk(b'tEXt', b'Author\0' + text.encode()) + chunk(b'IDAT', zlib.compress(b'\0\0')) + chunk(b'IEND', b''))


def tnef():
    # Outlook's winmail.dat: the body as RTF (compressed RTF of literals only) and one attachment.
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    def lzfu(raw):
        tokens = [(False, bytes([c])) for c in raw] + [(True, struct.pack('>H', ((207 + len(raw)) % 4096) << 4))]
        out = bytearray()
        for i in range(0, len(tokens), 8):
            group = tokens[i:i + 8]
            out.append(sum(1 << k for k, (ref, _) in enumerate(group) if ref))
            for _, b in group:
                out += b
        crc = 0
        for b in out:
            crc = table[(crc ^ b) & 0xff] ^ (crc >> 8)
        return struct.pack('<IIII', len(out) + 12, len(raw), 0x75465a4c, crc) + bytes(out)
    def attr(level, tag, data):
        return struct.pack('<BII', level, tag, len(data)) + data + struct.pack('<H', sum(data) & 0xffff)
    def props(items):
        out = struct.pack('<I', len(items))
        for ptype, pid, val in items:
            out += struct.pack('<HHII', ptype, pid, 1, len(val)) + val + b'\0' * (-len(val) % 4)
        return out
    rtf = ('{\\rtf1\\ansi\\fromtext \\pard ' + SECRET + '\\par}').encode()
    note = ('Attached note for Anna Berg, anna.berg@example.com\n').encode()
    return (struct.pack('<IH', 0x223E9F78, 0x0101) + attr(1, 0x00089006, struct.pack('<I', 0x00010000)) +
            attr(1, 0x00078008, b'IPM.Microsoft Mail.Note\0') +
            attr(1, 0x00069003, props([(0x0102, 0x1009, lzfu(rtf)), (0x001F, 0x0037, 'Matter Anna Berg\0'.encode('utf-16-le'))])) +
            attr(2, 0x00069002, b'\1\0' + b'\xff' * 8 + b'\0' * 4) + attr(2, 0x00018010, b'note.txt\0') +
            attr(2, 0x0006800F, note))


def message(subject):
    m = MIMEMultipart('mixed')
    m['From'] = 'clerk@firm.test'
    m['To'] = 'desk@firm.test'
    m['Subject'] = subject
    m.attach(MIMEText('Body: ' + SECRET + '\n'))
    return m


def attach(m, data, ctype, filename=None, disposition='attachment', cte='base64'):
    maintype, subtype = ctype.split('/')
    p = MIMEBase(maintype, subtype, **({'name': filename} if filename and not disposition else {}))
    p.set_payload(data)
    if cte == 'base64':
        encoders.encode_base64(p)
    if disposition:
        p.add_header('Content-Disposition', disposition, **({'filename': filename} if filename else {}))
    m.attach(p)
    return m


def save(name, m):
    with open(os.path.join(OUT, 'issue-81-%s.eml' % name), 'wb') as f:
        f.write(m.as_bytes(policy=policy.compat32))


# Files under a text type, read as a body before: the values went out unread, the stored one broken.
save('docx-as-text-plain', attach(message('Contract'), docx(), 'text/plain', 'Contract.docx', None))
save('stored-docx-inline-text', attach(message('Contract'), docx(True), 'text/plain', 'Contract.docx', 'inline'))
# RTF with its characters escaped, attached and as the body.
rtf = '{\\rtf1\\ansi ' + ''.join("\\'%02x" % ord(c) for c in SECRET) + '\\par}'
save('rtf-escapes', attach(message('Letter'), rtf.encode(), 'text/rtf', 'letter.rtf'))
m = message('Letter')
m.attach(MIMEText(rtf, 'rtf'))
save('rtf-body', m)
# A card whose photo names the person in a PNG text chunk.
card = ('BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Guest\r\nPHOTO;ENCODING=b;TYPE=PNG:' +
        base64.b64encode(png_with_text('Anna Berg')).decode() + '\r\nEND:VCARD\r\n')
save('card-photo-text', attach(message('Card'), card.encode(), 'text/vcard', 'guest.vcf'))
# An invitation whose event carries files inline: a picture naming the person in a text chunk, and
# a Word file.
def attach_line(data, fmt, name):
    line = 'ATTACH;FMTTYPE=%s;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=%s:%s' % (fmt, name, base64.b64encode(data).decode())
    return '\r\n '.join(line[i:i + 74] for i in range(0, len(line), 74)) + '\r\n'
invite = ('BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1@firm.test\r\nSUMMARY:Meeting\r\n' +
          attach_line(png_with_text('Anna Berg'), 'image/png', 'photo.png') +
          attach_line(docx(), 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'c.docx') +
          'END:VEVENT\r\nEND:VCALENDAR\r\n')
m = message('Invitation')
event = MIMEText(invite, 'calendar')
event.set_param('method', 'REQUEST')
m.attach(event)
save('invitation-attached-files', m)
# A Word file uuencoded in the text, which mail programs show as an attachment (read as text, its
# lines held a postal code that a replacement broke).
data = docx()
uu = ['begin 644 contract.docx'] + [binascii.b2a_uu(data[i:i + 45]).decode().rstrip('\n') for i in range(0, len(data), 45)]
m = message('Notes')
m.attach(MIMEText('The notes:\n\n' + '\n'.join(uu + ['`', 'end']) + '\n'))
save('uuencoded-docx-in-text', m)
# Containers the tool does not open: each must be named as not read, or the output refused.
b = io.BytesIO()
with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('contract.docx', docx())
save('zip-of-docx', attach(message('Scans'), b.getvalue(), 'application/zip', 'contracts.zip'))
b = io.BytesIO()
with tarfile.open(fileobj=b, mode='w:gz') as t:
    info = tarfile.TarInfo('a/notes.txt')
    info.size = len(SECRET)
    t.addfile(info, io.BytesIO(SECRET.encode()))
save('tar-gz', attach(message('Files'), b.getvalue(), 'application/x-gtar', 'files.tar.gz'))
save('winmail-dat', attach(message('Outlook'), tnef(), 'application/ms-tnef', 'winmail.dat'))
inner = EmailMessage()
inner['From'] = 'x@firm.test'
inner['Subject'] = 'L4'
inner.set_content('Inner: ' + SECRET + '\n')
for level in (3, 2, 1):
    w = EmailMessage()
    w['From'] = 'x@firm.test'
    w['Subject'] = 'L%d' % level
    w.set_content('level %d\n' % level)
    w.make_mixed()
    w.attach(MIMEMessage(inner))
    inner = w
m = message('Forwarded')
m.attach(MIMEMessage(inner))
save('forwarded-four-deep', m)
