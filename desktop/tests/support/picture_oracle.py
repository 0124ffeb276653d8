# Test-only: pictures that carry a value, and readers this project did not write to find it again.
# Usage:
#   picture_oracle.py make KIND VALUE OUT  writes one picture of KIND carrying VALUE (kinds below) with
#       Pillow; "plain.png" carries nothing.
#   picture_oracle.py docx ENTRY PICTURE OUT  a Word package showing the picture file at ENTRY
#       (word/media/...); an ENTRY under docProps/ is stored as the package thumbnail beside a blank
#       picture in the body.
#   picture_oracle.py eml FILENAME TYPE PICTURE OUT  a message with the picture attached (Python's
#       email package) under FILENAME with the media type TYPE; FILENAME "inline": the picture shown
#       in the HTML body instead, an unnamed related part.
#   picture_oracle.py survivors FILE VALUE  where VALUE can still be read in FILE: every part of a
#       package at any depth or every part of a message (Python's email package), each searched as
#       bytes (UTF-8, UTF-16LE, upper case), each picture's metadata as Pillow reads it (EXIF and its
#       sub-directories, PNG text chunks decompressed, JPEG comments and APP segments), each picture's
#       pixels read by tesseract, and attachment names; one line "WHERE: HOW" per find.
import email
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
from email import policy
from email.message import EmailMessage

from PIL import Image, ImageDraw, ImageFont
from PIL.PngImagePlugin import PngInfo

FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"  # installed by scripts/setup


def blank():
    return Image.new("RGB", (40, 20), "white")


def drawn(value):
    im = Image.new("RGB", (40 + 16 * len(value), 60), "white")
    font = ImageFont.truetype(FONT, 28)
    ImageDraw.Draw(im).text((10, 12), value, fill="black", font=font)
    return im


def xmp(value):
    return ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
            'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
            'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator><rdf:Seq><rdf:li>%s</rdf:li>'
            '</rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>' % value)


def saved(im, fmt, **kw):
    out = io.BytesIO()
    im.save(out, fmt, **kw)
    return out.getvalue()


def with_app1(jpeg, payload):
    # An APP1 segment right after the start marker.
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload + jpeg[2:]


def exif_sub_ifd(pointer_tag, tag, data):
    # Little-endian TIFF: IFD0 with one pointer to a sub-directory holding one UNDEFINED entry.
    ifd0 = struct.pack("<H", 1) + struct.pack("<HHII", pointer_tag, 4, 1, 26) + struct.pack("<I", 0)
    sub = struct.pack("<H", 1) + struct.pack("<HHII", tag, 7, len(data), 44) + struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 8) + ifd0 + sub + data


def jpeg_exif(value, where):
    im = blank()
    if where == "usercomment":  # Exif IFD UserComment in UTF-16LE
        tiff = exif_sub_ifd(0x8769, 0x9286, b"UNICODE\0" + value.encode("utf-16-le"))
        return with_app1(saved(im, "JPEG"), b"Exif\0\0" + tiff)
    if where == "gps":  # GPSProcessingMethod
        tiff = exif_sub_ifd(0x8825, 0x001B, b"ASCII\0\0\0" + value.encode())
        return with_app1(saved(im, "JPEG"), b"Exif\0\0" + tiff)
    ex = im.getexif()
    if where == "artist":
        ex[0x013B] = value
    elif where == "xpauthor":  # UTF-16LE, as Windows writes it
        ex[0x9C9D] = (value + "\0").encode("utf-16-le")
    return saved(im, "JPEG", exif=ex.tobytes())


def png_text(value, chunk):
    info = PngInfo()
    if chunk == "ztxt":
        info.add_text("Author", value, zip=True)
    elif chunk == "itxt":
        info.add_itxt("Author", value, zip=True)
    elif chunk == "xmp":
        info.add_itxt("XML:com.adobe.xmp", xmp(value))
    return saved(blank(), "PNG", pnginfo=info)


def tiff_artist(value):
    im = blank()
    ex = im.getexif()
    ex[0x013B] = value
    return saved(im, "TIFF", exif=ex)


def svg_text(value):
    return ('<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="200" height="40">'
            '<title>Logo</title><text x="5" y="20">%s</text></svg>' % value).encode()


def emf_text(value):
    # An EMF: header, one EMR_EXTTEXTOUTW drawing the value (UTF-16LE), end of file.
    text = value.encode("utf-16-le")
    pad = (4 - len(text) % 4) % 4
    off_string = 76  # from the record's start: type, size, bounds, mode, scales, EMRTEXT
    emrtext = struct.pack("<iiIIIiiiiI", 0, 0, len(value), off_string, 0, 0, 0, 0, 0,
                          off_string + len(text) + pad)
    body = struct.pack("<iiii", 0, 0, 100, 100) + struct.pack("<Iff", 1, 1.0, 1.0) + emrtext
    body += text + b"\0" * pad + struct.pack("<%dI" % len(value), *([10] * len(value)))
    record = struct.pack("<II", 84, 8 + len(body)) + body
    header_body = (struct.pack("<iiii", 0, 0, 100, 100) + struct.pack("<iiii", 0, 0, 2000, 2000) +
                   b" EMF" + struct.pack("<IIIHHIIIiiii", 0x10000, 0, 3, 0, 0, 0, 0, 0, 1000, 1000, 320, 320))
    header = struct.pack("<II", 1, 8 + len(header_body)) + header_body
    end = struct.pack("<IIIII", 14, 20, 0, 16, 20)
    total = len(header) + len(record) + len(end)
    header = header[:48] + struct.pack("<I", total) + header[52:]
    return header + record + end


def heic_utf16(value):
    # A file the tool cannot read, holding the value in UTF-16LE.
    return b"\0\0\0\x18ftypheic\0\0\0\0mif1heic" + value.encode("utf-16-le") + b"\0" * 8


KINDS = {
    "exif-artist.jpeg": lambda v: jpeg_exif(v, "artist"),
    "exif-xpauthor.jpeg": lambda v: jpeg_exif(v, "xpauthor"),
    "exif-usercomment.jpeg": lambda v: jpeg_exif(v, "usercomment"),
    "exif-gps.jpeg": lambda v: jpeg_exif(v, "gps"),
    "comment.jpeg": lambda v: saved(blank(), "JPEG", comment=v.encode()),
    "xmp.jpeg": lambda v: with_app1(saved(blank(), "JPEG"), b"http://ns.adobe.com/xap/1.0/\0" + xmp(v).encode()),
    "ztxt.png": lambda v: png_text(v, "ztxt"),
    "itxt.png": lambda v: png_text(v, "itxt"),
    "xmp.png": lambda v: png_text(v, "xmp"),
    "drawn.png": lambda v: saved(drawn(v), "PNG"),
    "drawn.jpeg": lambda v: saved(drawn(v), "JPEG", quality=95),
    "artist.tiff": tiff_artist,
    "text.svg": svg_text,
    "utf16.heic": heic_utf16,
    "text.emf": emf_text,
    "plain.png": lambda v: saved(blank(), "PNG"),
}

TYPES = {"jpeg": "image/jpeg", "png": "image/png", "tiff": "image/tiff", "svg": "image/svg+xml",
         "emf": "image/x-emf"}


def docx(entry, picture):
    thumbnail = entry.startswith("docProps/")
    shown = "word/media/image1.png" if thumbnail else entry
    ext = shown.rsplit(".", 1)[1]
    rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships '
            'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s</Relationships>')
    rel = '<Relationship Id="%s" Type="%s" Target="%s"/>'
    odoc = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    top = rel % ("rId1", odoc + "officeDocument", "word/document.xml")
    if thumbnail:
        top += rel % ("rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail",
                      entry)
    body = ('<?xml version="1.0" encoding="UTF-8"?><w:document '
            'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
            'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
            'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
            'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>'
            '<w:p><w:r><w:t>Meeting notes</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline>'
            '<wp:extent cx="952500" cy="190500"/><wp:docPr id="1" name="Picture 1"/><a:graphic>'
            '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>'
            '<pic:nvPicPr><pic:cNvPr id="1" name="p"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>'
            '<a:blip r:embed="rId5"/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic>'
            '</wp:inline></w:drawing></w:r></w:p></w:body></w:document>')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types '
                   'xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" '
                   'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Default Extension="%s" ContentType="%s"/><Default Extension="jpeg" '
                   'ContentType="image/jpeg"/><Override PartName="/word/document.xml" ContentType='
                   '"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
                   '</Types>' % (ext, TYPES.get(ext, "application/octet-stream")))
        z.writestr("_rels/.rels", rels % top)
        z.writestr("word/_rels/document.xml.rels", rels % (rel % ("rId5", odoc + "image", shown[5:])))
        z.writestr("word/document.xml", body)
        z.writestr(shown, saved(blank(), "PNG") if thumbnail else picture)
        if thumbnail:
            z.writestr(entry, picture)
    return out.getvalue()


def eml(filename, media_type, picture):
    m = EmailMessage()
    m["From"] = "office@example.com"
    m["To"] = "client@example.com"
    m["Subject"] = "Scan"
    m.set_content("Please see the attached file.\n")
    main, sub = media_type.split("/", 1)
    if filename == "inline":
        m.add_alternative('<html><body><p>Please see below.</p><img src="cid:pic1"></body></html>',
                          subtype="html")
        m.get_payload()[1].add_related(picture, maintype=main, subtype=sub, cid="<pic1>")
    else:
        m.add_attachment(picture, maintype=main, subtype=sub, filename=filename)
    return m.as_bytes()


def metadata_texts(data):
    out = []
    try:
        im = Image.open(io.BytesIO(data))
    except Exception:
        return out
    out += [repr(v) for v in im.info.values()]
    if hasattr(im, "applist"):
        out += [repr(v) for _, v in im.applist]
    try:
        ex = im.getexif()
        out += [repr(v) for v in ex.values()]
        for ifd in (0x8769, 0x8825):
            out += [repr(v) for v in ex.get_ifd(ifd).values()]
    except Exception:
        pass
    return out


def ocr(data):
    try:
        im = Image.open(io.BytesIO(data))
        im.load()
    except Exception:
        return ""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "p.png")
        im.convert("RGB").save(path)
        ran = subprocess.run(["tesseract", path, "-", "-l", "eng"], capture_output=True, text=True)
        return ran.stdout


def scan(where, data, value, finds):
    for form in (value.encode(), value.encode("utf-16-le"), value.upper().encode()):
        if form in data:
            finds.append(where + ": bytes")
    if data[:2] == b"PK":
        try:
            with zipfile.ZipFile(io.BytesIO(data)) as z:
                for name in z.namelist():
                    if value in name:
                        finds.append(where + "!" + name + ": entry name")
                    scan(where + "!" + name, z.read(name), value, finds)
            return
        except zipfile.BadZipFile:
            pass
    for text in metadata_texts(data):
        if value in text or value.encode("utf-16-le") in text.encode("latin-1", "ignore"):
            finds.append(where + ": metadata")
            break
    # Words of the value read in the pixels (one is enough: a line may be read in pieces).
    read = ocr(data)
    if any(word in read for word in value.split() if len(word) > 3):
        finds.append(where + ": pixels")


def survivors(path, value):
    data = open(path, "rb").read()
    finds = []
    if path.endswith(".eml"):
        message = email.message_from_bytes(data, policy=policy.default)
        for k, part in enumerate(message.walk()):
            name = part.get_filename()
            if name and value in name:
                finds.append("part %d: attachment name" % k)
            if not part.is_multipart():
                scan("part %d" % k, part.get_payload(decode=True) or b"", value, finds)
    else:
        scan(os.path.basename(path), data, value, finds)
    for f in dict.fromkeys(finds):
        print(f)


def main():
    cmd = sys.argv[1]
    if cmd == "make":
        data = KINDS[sys.argv[2]](sys.argv[3])
        open(sys.argv[4], "wb").write(data)
    elif cmd == "docx":
        open(sys.argv[4], "wb").write(docx(sys.argv[2], open(sys.argv[3], "rb").read()))
    elif cmd == "eml":
        open(sys.argv[5], "wb").write(eml(sys.argv[2], sys.argv[3], open(sys.argv[4], "rb").read()))
    elif cmd == "survivors":
        survivors(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
