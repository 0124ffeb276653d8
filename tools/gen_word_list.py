#!/usr/bin/python3
"""Generates engine/src/words.tsv and engine/src/given_chars.tsv from jieba's dict.txt.

Usage: tools/gen_word_list.py [path/to/dict.txt]
The default input is the dict.txt of Debian's python3-jieba (installed by scripts/setup).
Each dict.txt line is "word frequency tag". The rules:
  words.tsv: words of 2-4 characters with frequency >= 5 whose tag is not a person or place
  name (nr, nrt, nrfg, ns), less NAMES_FILED_AS_WORDS; tags v and vn are class V (verb), the
  tags of FUNCTION_TAGS class F (function word or adverbial), every other tag class N.
  Single Han characters tagged v, p or d are the one-character verbs, class C.
  given_chars.tsv: for each character, how many 2-3 character person names (tags nr, nrfg)
  that begin with one of COMMON_SURNAMES carry it after the surname.
The counts are checked against the expected figures so a different dict.txt is noticed.
"""

import collections
import os
import sys

DEFAULT_DICT = "/usr/lib/python3/dist-packages/jieba/dict.txt"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_DIR = os.path.join(ROOT, "engine", "src")

NAME_TAGS = {"nr", "nrt", "nrfg", "ns"}
VERB_TAGS = {"v", "vn"}
FUNCTION_TAGS = {"m", "mq", "d", "df", "ad", "z", "t", "r", "rr", "rz", "c", "p", "u", "e", "y",
                 "o", "q", "f"}
CHAR_VERB_TAGS = {"v", "p", "d"}
GIVEN_NAME_TAGS = {"nr", "nrfg"}
MIN_FREQUENCY = 5

# The 100 most frequent surnames; the given-name counts look only at names that begin with one.
COMMON_SURNAMES = ("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡"
                   "余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯"
                   "龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤")

# Person names (real, historical, mythical and fictional) that jieba tags as ordinary words,
# and jieba entries that are a name glued to the next character (令狐冲笑). A name must never
# read as a dictionary word, or a name's end would be taken for the start of prose.
NAMES_FILED_AS_WORDS = [
    # people of the present and recent past
    "万学文", "严义埙", "何清涟", "刘彦彬", "刘澜涛", "周作人", "朱幼棣", "朱梦魁", "李惟淼",
    "史静寰", "姜渭渔", "林兆枢", "王德槟", "王言彬", "金正日", "金钟泌", "龙应台", "陈璧君",
    "关向应", "关颖珊", "辛业江", "闻一多", "老舍", "冰心", "张佑才",
    # people of other countries
    "伊曼纽尔", "伊萨克", "别林斯基", "富兰克林", "莱温斯基", "梵高", "雨果", "拿破仑", "甘地",
    "铁托", "荣格", "图灵", "村上春树", "东条英机",
    # historical, mythical and literary figures
    "貂蝉", "西施", "嫦娥", "女娲", "屈原", "陆游", "海瑞", "墨子", "列子", "钟会", "猪八戒",
    "大禹", "舜帝", "高适", "皇太极", "鉴真", "苏小小", "文花枝", "白石道人", "鬼谷子", "项梁",
    "程大位", "程咬金", "程谋义", "丘处机", "无崖子", "华筝",
    # a name glued to the following character
    "令狐冲伸", "令狐冲剑", "令狐冲双", "令狐冲右", "令狐冲叹", "令狐冲听", "令狐冲喜",
    "令狐冲大", "令狐冲奇", "令狐冲好", "令狐冲微", "令狐冲心", "令狐冲怒", "令狐冲惊",
    "令狐冲提", "令狐冲摇", "令狐冲知", "令狐冲笑", "令狐冲耳", "令狐冲见", "令狐冲越",
    "令狐冲身", "令狐冲转", "令狐冲连", "慕容复心", "慕容复笑", "公孙止见", "公孙止金",
    "欧阳锋授", "欧阳锋掌", "欧阳锋蛇", "段誉身", "段誉面", "范遥心",
]

EXPECTED_CLASSES = {"N": 62974, "V": 15386, "F": 10714, "C": 1271}
EXPECTED_GIVEN_ROWS = 2830

MIT_NOTICE = """\
# Copyright 2012-2017 Sun Junyi <ccnusjy@gmail.com> (MIT licence):
# Permission is hereby granted, free of charge, to any person obtaining a copy of this software
# and associated documentation files (the "Software"), to deal in the Software without
# restriction, including without limitation the rights to use, copy, modify, merge, publish,
# distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the
# Software is furnished to do so, subject to the following conditions:
# The above copyright notice and this permission notice shall be included in all copies or
# substantial portions of the Software.
# THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING
# BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
# NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
# DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
# OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
"""


def is_han(ch):
    cp = ord(ch)
    return 0x3400 <= cp <= 0x4DBF or 0x4E00 <= cp <= 0x9FFF or 0xF900 <= cp <= 0xFAFF or \
        0x20000 <= cp <= 0x2FA1F


def read_dict(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if len(fields) != 3:
                sys.exit(f"{path}:{number}: expected 'word frequency tag'")
            word, frequency, tag = fields
            entries.append((word, int(frequency), tag))
    return entries


def word_rows(entries):
    names = set(NAMES_FILED_AS_WORDS)
    if len(names) != len(NAMES_FILED_AS_WORDS):
        sys.exit("NAMES_FILED_AS_WORDS holds a name twice")
    rows = {}
    char_verbs = set()
    dropped = set()
    for word, frequency, tag in entries:
        if len(word) == 1 and tag in CHAR_VERB_TAGS and is_han(word):
            char_verbs.add(word)
        if not 2 <= len(word) <= 4 or frequency < MIN_FREQUENCY or tag in NAME_TAGS:
            continue
        if word in names:
            dropped.add(word)
            continue
        rows[word] = "V" if tag in VERB_TAGS else "F" if tag in FUNCTION_TAGS else "N"
    missing = names - dropped
    if missing:
        sys.exit("NAMES_FILED_AS_WORDS names words the dictionary does not keep: " +
                 " ".join(sorted(missing)))
    for ch in char_verbs:
        rows[ch] = "C"
    counts = collections.Counter(rows.values())
    if dict(counts) != EXPECTED_CLASSES:
        sys.exit(f"class counts {dict(counts)} differ from {EXPECTED_CLASSES}")
    return sorted(rows.items())


def given_rows(entries):
    counts = collections.Counter()
    for word, _, tag in entries:
        if tag in GIVEN_NAME_TAGS and 2 <= len(word) <= 3 and word[0] in COMMON_SURNAMES:
            counts.update(word[1:])
    if len(counts) != EXPECTED_GIVEN_ROWS:
        sys.exit(f"{len(counts)} given-name characters, expected {EXPECTED_GIVEN_ROWS}")
    return sorted(counts.items(), key=lambda item: (-item[1], item[0]))


def write(path, header, rows):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(header)
        for key, value in rows:
            f.write(f"{key}\t{value}\n")


def main():
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    source = sys.argv[1] if len(sys.argv) == 2 else DEFAULT_DICT
    assert len(COMMON_SURNAMES) == 100 and len(set(COMMON_SURNAMES)) == 100
    entries = read_dict(source)
    rows = word_rows(entries)
    write(os.path.join(OUT_DIR, "words.tsv"),
          "# Generated by tools/gen_word_list.py from dict.txt of jieba (Debian python3-jieba); "
          "do not edit.\n"
          "# Chinese dictionary words and one-character verbs, one a line: word, TAB, class.\n"
          "# Kept: words of two to four characters with a frequency of at least 5. Dropped: person\n"
          "# and place names (tags nr, nrt, nrfg, ns) and the names jieba files as ordinary words\n"
          "# (the generator's list NAMES_FILED_AS_WORDS).\n"
          "# Classes: V verb (tags v, vn); F function word or adverbial (numerals, adverbs,\n"
          "# pronouns, conjunctions, prepositions, particles, measure and locative words, time\n"
          "# words); N every other word, chiefly nouns; C a single Han character tagged verb,\n"
          "# preposition or adverb. Sorted by code point.\n"
          + MIT_NOTICE, rows)
    write(os.path.join(OUT_DIR, "given_chars.tsv"),
          "# Generated by tools/gen_word_list.py from dict.txt of jieba (Debian python3-jieba); "
          "do not edit.\n"
          "# For each given-name character: how many two- or three-character person names of the\n"
          "# dictionary carry it after one of the 100 common surnames. Character, TAB, count.\n"
          + MIT_NOTICE, given_rows(entries))


if __name__ == "__main__":
    main()
