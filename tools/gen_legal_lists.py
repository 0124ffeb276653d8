#!/usr/bin/python3
"""Generates engine/src/case_types.tsv and engine/src/charges.tsv.

Usage: tools/gen_legal_lists.py FOLDER
FOLDER holds the normalised source lists (civil-2020.txt, civil-2025-changes.txt, charges-1997.txt,
charges-supplements.txt; one entry a line, "#" lines are headings or notes; their provenance is in
the folder's SOURCES.md). The hand-listed sections below (second-level headings, forms written before
争议 and 之诉, older names, bracket readings, part forms) are this generator's own input.
Rules checked for every entry: Han characters (U+4E00..U+9FA5) and 、 only; no entry twice in a section.
Reproducible: the same inputs give the same bytes.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASE_TYPES_OUT = os.path.join(ROOT, "engine", "src", "case_types.tsv")
CHARGES_OUT = os.path.join(ROOT, "engine", "src", "charges.tsv")

STATUS = """\
# The source lists are official documents of the Supreme People's Court and the Supreme People's
# Procuratorate (judicial interpretations and regulations), which Article 5 of the Copyright Law of the
# People's Republic of China excludes from copyright protection; the entries were read from public
# copies of those texts."""

SECOND_LEVEL_HEADINGS = [
    "人格权", "婚姻家庭", "继承", "不动产登记", "物权保护", "所有权", "用益物权", "担保物权", "占有保护", "合同",
    "知识产权合同", "知识产权权属、侵权", "不正当竞争", "垄断", "海事海商", "与企业有关的", "与公司有关的", "合伙企业",
    "与破产有关的", "证券", "期货交易", "信托", "保险", "票据", "信用证", "独立保函", "侵权责任", "数据", "网络虚拟财产",
    "新就业形态用工", "与农民专业合作社有关的",
]

BEFORE_ZHENGYI = ["劳动", "人事", "劳动争议", "人事争议"]

BEFORE_ZHISU = ["第三人撤销", "执行异议", "案外人执行异议", "申请执行人执行异议", "追加、变更被执行人异议", "执行分配方案异议"]

OLDER_NAMES = [
    "人身损害赔偿", "道路交通事故人身损害赔偿", "道路交通事故损害赔偿", "交通事故损害赔偿", "损害赔偿", "房屋拆迁安置补偿合同",
    "居间合同", "合伙协议", "农村土地承包合同", "网络购物合同", "企业借贷", "生命权、健康权、身体权", "债务", "欠款", "借款",
    "货款", "工程款", "劳动报酬", "劳务", "买卖", "租赁", "借贷", "侵权", "交通事故", "健康权", "身体权", "生命权", "物件损害责任",
]

BRACKET_READINGS = [
    "组织他人偷越国境", "组织他人偷越边境", "运送他人偷越国境", "运送他人偷越边境", "偷越国境", "偷越边境",
    "办理偷越国境人员出入境证件", "办理偷越边境人员出入境证件", "放行偷越国境人员", "放行偷越边境人员", "组织参与国外赌博",
    "组织参与境外赌博",
]

PART_FORMS = [
    "走私毒品", "贩卖毒品", "运输毒品", "制造毒品", "贩卖、运输毒品", "走私、贩卖毒品", "运输、贩卖毒品", "非法持有枪支",
    "非法持有弹药", "非法持有、私藏枪支", "非法私藏枪支", "非法制造枪支", "非法买卖枪支", "非法运输枪支", "非法储存枪支",
    "非法制造爆炸物", "非法买卖爆炸物", "非法储存爆炸物", "非法运输爆炸物", "非法制造、买卖枪支", "拐卖妇女", "拐卖儿童",
    "收买被拐卖的妇女", "收买被拐卖的儿童", "强制猥亵", "强制侮辱", "掩饰、隐瞒犯罪所得", "掩饰、隐瞒犯罪所得收益", "销售假药",
    "生产假药", "提供假药", "销售劣药", "销售伪劣产品", "生产伪劣产品", "销售有毒、有害食品", "生产有毒、有害食品",
    "销售不符合安全标准的食品", "生产不符合安全标准的食品", "销售伪劣农药", "销售伪劣种子", "销售伪劣化肥", "引诱卖淫",
    "容留卖淫", "介绍卖淫", "容留、介绍卖淫", "引诱、容留卖淫", "伪造国家机关公文", "伪造国家机关证件", "伪造国家机关印章",
    "买卖国家机关证件", "买卖国家机关公文", "变造国家机关证件", "伪造公司印章", "伪造企业印章", "伪造事业单位印章",
    "伪造身份证件", "买卖身份证件", "使用虚假身份证件", "盗用身份证件", "虚开增值税专用发票", "虚开用于抵扣税款发票", "出售假币",
    "购买假币", "运输假币", "持有假币", "使用假币", "出售、购买假币", "窝藏", "包庇", "盗窃枪支", "抢夺枪支", "盗窃弹药",
    "非法收购珍贵、濒危野生动物", "非法出售珍贵、濒危野生动物", "非法运输珍贵、濒危野生动物", "非法收购、出售珍贵、濒危野生动物制品",
    "非法猎捕珍贵、濒危野生动物", "非法杀害珍贵、濒危野生动物", "非法采伐国家重点保护植物", "非法收购国家重点保护植物",
    "非法猎捕陆生野生动物", "非法收购陆生野生动物", "非法运输陆生野生动物", "非法出售陆生野生动物", "非法收购、出售陆生野生动物",
    "非法生产制毒物品", "非法买卖、运输制毒物品", "非法运输制毒物品", "走私普通货物", "走私普通物品", "走私国家禁止进出口的货物",
    "组织、领导传销", "组织、领导黑社会性质组织", "参加黑社会性质组织", "领导、参加黑社会性质组织",
]


HEADING = re.compile(r"^# (?:\([一二三四五六七八九十]+\) |[\u4e00-\u9fa5、]+罪$)")


def check_entry(entry, where):
    if not entry or any(not ("\u4e00" <= c <= "\u9fa5" or c == "、") for c in entry):
        sys.exit(f"{where}: entry {entry!r} holds a character outside Han U+4E00..U+9FA5 and 、")


def read_source(folder, name):
    """Returns the body of a source list: (kind, text) pairs, kind "entry" or "heading".

    Headings (a chapter of the 1997 list, "# 渎职罪"; a supplement, "# (一) 2002 …") are kept; other
    "#" lines are the file's own notes and are left out."""
    items = []
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            if line.startswith("#"):
                if HEADING.match(line):
                    items.append(("heading", line))
                continue
            check_entry(line, f"{name}:{number}")
            items.append(("entry", line))
    return items


def entries_of(items):
    return [text for kind, text in items if kind == "entry"]


def section(out, title, items):
    """Writes one "== title (N entries) ==" section; items are entries or (kind, text) pairs."""
    pairs = [("entry", i) if isinstance(i, str) else i for i in items]
    entries = entries_of(pairs)
    if len(set(entries)) != len(entries):
        twice = sorted({e for e in entries if entries.count(e) > 1})
        sys.exit(f"section {title}: entries listed twice: {twice}")
    for e in entries:
        check_entry(e, f"section {title}")
    out.append("#")
    out.append(f"# == {title} ({len(entries)} entries) ==")
    out.extend(text for _, text in pairs)


def write(path, lines):
    data = "\n".join(lines) + "\n"
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(data)


def case_types(folder):
    out = [
        "# Generated by tools/gen_legal_lists.py from civil-2020.txt and civil-2025-changes.txt (the legal",
        "# lists of the shared data folder) and the generator's own hand-listed sections; do not edit.",
        "# Civil case types, one a line, as judgments write them before a closing word (纠纷, 争议, 之诉).",
        "# Sources: the Supreme People's Court's civil case-type regulation (民事案件案由规定), 2020 revision",
        "# (法〔2020〕347号), third- and fourth-level types in its order; the types added or renamed by its 2025",
        "# revision (法〔2025〕226号/227号), in its order; the second-level headings, the forms written before",
        "# 争议 and 之诉, and older names judgments still use.",
        "# Rules for an entry: simplified script; Han characters and 、 only; the closing word removed; types",
        "# written with a bracket left out; types that a revision renamed or abolished stay listed.",
        STATUS,
    ]
    section(out, "2020 revision: third- and fourth-level types", read_source(folder, "civil-2020.txt"))
    section(out, "2025 revision: added or renamed types", read_source(folder, "civil-2025-changes.txt"))
    section(out, "Second-level headings written as case types", SECOND_LEVEL_HEADINGS)
    section(out, "Written before 争议", BEFORE_ZHENGYI)
    section(out, "Special lawsuits written before 之诉", BEFORE_ZHISU)
    section(out, "Older names and shorthand", OLDER_NAMES)
    write(CASE_TYPES_OUT, out)


def charges(folder):
    out = [
        "# Generated by tools/gen_legal_lists.py from charges-1997.txt and charges-supplements.txt (the legal",
        "# lists of the shared data folder) and the generator's own hand-listed sections; do not edit.",
        "# Criminal charges, one a line, as judgments write them before 罪 or straight before 一案 or 案.",
        "# Sources: the Supreme People's Procuratorate's charge list of 1997 (高检发释字〔1997〕3号) in its",
        "# order; the charges added or renamed by the supplements (一) to (八) of the Supreme People's Court",
        "# and the Supreme People's Procuratorate, 2002 to 2024, each under the first supplement that names",
        "# it; the readings of charges written with a bracketed alternative; the part forms of selective",
        "# charges and other forms that openings write.",
        "# Rules for an entry: simplified script; Han characters and 、 only; 罪 removed; charges written with",
        "# a bracket are listed once per reading; charges that a supplement renamed or abolished stay listed.",
        STATUS,
    ]
    section(out, "1997 charge list", read_source(folder, "charges-1997.txt"))
    section(out, "Supplements (一) to (八), 2002 to 2024", read_source(folder, "charges-supplements.txt"))
    section(out, "Bracketed alternatives, once per reading", BRACKET_READINGS)
    section(out, "Part forms of selective charges and other forms", PART_FORMS)
    write(CHARGES_OUT, out)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    case_types(folder)
    charges(folder)


if __name__ == "__main__":
    main()
