#!/usr/bin/python3
"""Writes a one-page PDF whose page shows "Write to VALUE today." in a way a text reader cannot read
back, as some producers write them, under a neutral line in Helvetica:
  cid-identity  a subset of an embedded TrueType font as an /Identity-H CID font without /ToUnicode
  glyph-names   the same subset as a simple font whose /Differences name its glyphs /g1, /g2, ...
  symbolic      the same subset as a symbolic simple font without /Encoding (codes 1, 2, ...)
  partial-map   the symbolic font with a /ToUnicode that lists only the first half of its codes
  actual-text   Courier text marked with an /ActualText that says something else
Usage: unread_text_pdf.py KIND FILE VALUE
"""
import struct
import sys
import zlib

from reportlab.pdfbase.ttfonts import TTFontFile

FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
NEUTRAL = "BT /F1 12 Tf 72 720 Td (Quarterly notes for the archive.) Tj ET\n"


def pdf(objects):
    out = b"%PDF-1.7\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for at in offsets:
        out += b"%010d 00000 n \n" % at
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def stream(data, keys=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), keys) + data + b"\nendstream"


def code_glyphs(font):
    """The glyph of each one-byte code (a list of 256) in the (1,0) cmap of a font program."""
    u16 = lambda at: struct.unpack(">H", font[at:at + 2])[0]
    tables = {font[12 + 16 * i:16 + 16 * i]: struct.unpack(">I", font[20 + 16 * i:24 + 16 * i])[0]
              for i in range(u16(4))}
    cmap = tables[b"cmap"]
    for i in range(u16(cmap + 2)):
        platform, encoding, at = struct.unpack(">HHI", font[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
        at += cmap
        if (platform, encoding) != (1, 0):
            continue
        if u16(at) == 0:
            return list(font[at + 6:at + 262])
        if u16(at) == 6:
            glyphs = [0] * 256
            for k in range(u16(at + 8)):
                glyphs[u16(at + 6) + k] = u16(at + 10 + 2 * k)
            return glyphs
    sys.exit("no byte-encoding cmap in the subset")


def subset(text):
    """The embedded font objects of `text`'s characters (descriptor, file; objects 7 and 8), the
    characters in code order (code i + 1 draws chars[i]), their widths and the glyph of each code."""
    chars = list(dict.fromkeys(text))
    face = TTFontFile(FONT, subfontIndex=0)
    data = face.makeSubset([0] + [ord(c) for c in chars])
    widths = [round(face.charWidths[ord(c)]) for c in chars]
    descriptor = (b"<< /Type /FontDescriptor /FontName /ABCDEF+Face /Flags 4 /FontBBox [-100 -250 1000 900] "
                  b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>")
    return ([descriptor, stream(zlib.compress(data), b"/Length1 %d /Filter /FlateDecode" % len(data))], chars,
            widths, code_glyphs(data))


def main():
    kind, path, value = sys.argv[1], sys.argv[2], sys.argv[3]
    line = "Write to " + value + " today."
    fonts = b"/F1 5 0 R"
    more = []
    if kind == "actual-text":
        fonts += b" /F2 6 0 R"
        more = [b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>"]
        shown = (b"/Span << /ActualText (Write to the office today.) >> BDC BT /F2 20 Tf 40 650 Td (%s) Tj ET EMC\n"
                 % line.encode())
    else:
        font, chars, widths, glyphs = subset(line)
        codes = {c: i + 1 for i, c in enumerate(chars)}
        fonts += b" /F2 6 0 R"
        if kind == "cid-identity":
            # Object 6 is the Type0 font, 9 its descendant, 10 its CID-to-glyph map.
            w = b" ".join(b"%d [%d]" % (i + 1, wd) for i, wd in enumerate(widths))
            more = [b"<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Face /Encoding /Identity-H "
                    b"/DescendantFonts [9 0 R] >>"] + font + [
                b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Face /CIDSystemInfo << /Registry (Adobe) "
                b"/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap 10 0 R /W [%s] >>" % w,
                stream(b"".join(struct.pack(">H", g) for g in glyphs))]
            text = b"<" + b"".join(b"%04x" % codes[c] for c in line) + b">"
        else:
            encoding = b""
            if kind == "partial-map":
                half = len(chars) // 2
                pairs = b"".join(b"<%02x> <%04x>\n" % (i + 1, ord(c)) for i, c in enumerate(chars[:half]))
                encoding = b" /ToUnicode 9 0 R"
                font.append(stream(b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /P def "
                                   b"1 begincodespacerange <00> <ff> endcodespacerange %d beginbfchar\n%sendbfchar "
                                   b"endcmap CMapName currentdict /CMap defineresource pop end end\n" % (half, pairs)))
            if kind == "glyph-names":
                encoding = b" /Encoding << /Differences [1 %s] >>" % b" ".join(
                    b"/g%d" % (i + 1) for i in range(len(chars)))
            more = [b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Face /FirstChar 1 /LastChar %d "
                    b"/Widths [%s] /FontDescriptor 7 0 R%s >>"
                    % (len(chars), b" ".join(b"%d" % wd for wd in widths), encoding)] + font
            text = b"<" + b"".join(b"%02x" % codes[c] for c in line) + b">"
        shown = b"BT /F2 20 Tf 40 650 Td %s Tj ET\n" % text
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << %s >> >> "
               b"/Contents 4 0 R >>" % fonts,
               stream(NEUTRAL.encode() + shown),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"] + more
    with open(path, "wb") as out:
        out.write(pdf(objects))


main()
