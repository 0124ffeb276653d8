# Writes a tiny span-model folder for the entity runner's tests: <folder>/tokenizer.json (a Unigram
# tokenizer of a few dozen pieces) and <folder>/onnx/model.onnx, whose logits can be worked out by hand:
#   w[k]   = NAME[first piece of word k]  (1 for the pieces that begin a capitalised name, else 0)
#   logits[b, i, j, c] = 5 * (w[i] + w[i + j]) - 6 + WIDTH[j] - 10 * c
# with WIDTH = [-1, 0, -20, ...]: two name words give sigmoid(4) for the first label.
import json
import os
import sys

import onnx
from onnx import TensorProto, helper

folder = sys.argv[1]
os.makedirs(os.path.join(folder, "onnx"), exist_ok=True)

special = ["[PAD]", "[CLS]", "[SEP]", "[UNK]", "<<ENT>>", "<<SEP>>"]
names = ["\u2581Jan", "\u2581Kow", "\u2581Anna", "\u2581Maria", "\u2581Nowak"]
pieces = names + ["al", "ski", "\u2581went", "\u2581home", "\u2581and", "\u2581.", "\u2581,", ".", ",",
                  "\u2581person", "\u2581organization", "\u2581address", "\u2581", "\u2581the"]
pieces += [chr(c) for c in range(ord("a"), ord("z") + 1)] + [chr(c) for c in range(ord("A"), ord("Z") + 1)]
vocab = [[p, 0.0] for p in special] + [[p, -2.0 if p.startswith("\u2581") and len(p) > 1 else -3.0 if len(p) > 1 else -6.0] for p in pieces]
ids = {p: i for i, (p, _) in enumerate(vocab)}

tokenizer = {
    "version": "1.0",
    "truncation": None,
    "padding": None,
    "added_tokens": [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                      "normalized": False, "special": True} for i, t in enumerate(special)],
    "normalizer": {"type": "Sequence", "normalizers": [
        {"type": "Strip", "strip_left": True, "strip_right": True},
        {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
        {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True}]},
    "post_processor": {"type": "TemplateProcessing",
                       "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                                  {"Sequence": {"id": "A", "type_id": 0}},
                                  {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
                       "pair": [],
                       "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [1], "tokens": ["[CLS]"]},
                                          "[SEP]": {"id": "[SEP]", "ids": [2], "tokens": ["[SEP]"]}}},
    "decoder": None,
    "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab, "byte_fallback": False},
}
with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
    json.dump(tokenizer, f, ensure_ascii=False)

name_flag = [1.0 if p in names else 0.0 for p, _ in vocab]
width = [-1.0, 0.0] + [-20.0] * 10
I64 = TensorProto.INT64
nodes = [
    helper.make_node("Gather", ["name_flag", "input_ids"], ["f"]),
    helper.make_node("Shape", ["span_idx"], ["shp"]),
    helper.make_node("Gather", ["shp", "one"], ["spans"]),
    helper.make_node("Div", ["spans", "twelve"], ["L"]),
    helper.make_node("Add", ["L", "one"], ["L1"]),
    helper.make_node("Range", ["one", "L1", "one"], ["r"]),
    helper.make_node("Unsqueeze", ["words_mask", "axis2"], ["wm3"]),
    helper.make_node("Equal", ["wm3", "r"], ["eqb"]),
    helper.make_node("Cast", ["eqb"], ["eq"], to=TensorProto.FLOAT),
    helper.make_node("Unsqueeze", ["f", "axis1"], ["f3"]),
    helper.make_node("MatMul", ["f3", "eq"], ["w3"]),
    helper.make_node("Squeeze", ["w3", "axis1"], ["w"]),
    helper.make_node("Gather", ["span_idx", "zero"], ["starts"], axis=2),
    helper.make_node("Gather", ["span_idx", "one"], ["ends"], axis=2),
    helper.make_node("GatherElements", ["w", "starts"], ["ws"], axis=1),
    helper.make_node("GatherElements", ["w", "ends"], ["we"], axis=1),
    helper.make_node("Add", ["ws", "we"], ["wsum"]),
    helper.make_node("Mul", ["wsum", "five"], ["w5"]),
    helper.make_node("Sub", ["w5", "six"], ["base"]),
    helper.make_node("Reshape", ["base", "shape3"], ["base3"]),
    helper.make_node("Add", ["base3", "width"], ["span3"]),
    helper.make_node("Unsqueeze", ["span3", "axis3"], ["span4"]),
    helper.make_node("Equal", ["input_ids", "ent"], ["entb"]),
    helper.make_node("Cast", ["entb"], ["entf"], to=TensorProto.FLOAT),
    helper.make_node("ReduceSum", ["entf", "axis1"], ["entn"], keepdims=0),
    helper.make_node("Gather", ["entn", "zero"], ["cf"]),
    helper.make_node("Cast", ["cf"], ["C"], to=I64),
    helper.make_node("Range", ["zero", "C", "one"], ["cr"]),
    helper.make_node("Cast", ["cr"], ["crf"], to=TensorProto.FLOAT),
    helper.make_node("Mul", ["crf", "minus_ten"], ["coff"]),
    helper.make_node("Add", ["span4", "coff"], ["logits"]),
]
inits = [
    helper.make_tensor("name_flag", TensorProto.FLOAT, [len(name_flag)], name_flag),
    helper.make_tensor("zero", I64, [], [0]),
    helper.make_tensor("one", I64, [], [1]),
    helper.make_tensor("twelve", I64, [], [12]),
    helper.make_tensor("axis1", I64, [1], [1]),
    helper.make_tensor("axis2", I64, [1], [2]),
    helper.make_tensor("axis3", I64, [1], [3]),
    helper.make_tensor("five", TensorProto.FLOAT, [], [5.0]),
    helper.make_tensor("six", TensorProto.FLOAT, [], [6.0]),
    helper.make_tensor("minus_ten", TensorProto.FLOAT, [], [-10.0]),
    helper.make_tensor("shape3", I64, [3], [0, -1, 12]),
    helper.make_tensor("width", TensorProto.FLOAT, [12], width),
    helper.make_tensor("ent", I64, [], [ids["<<ENT>>"]]),
]
graph = helper.make_graph(
    nodes, "tiny_gliner",
    [helper.make_tensor_value_info("input_ids", I64, ["B", "T"]),
     helper.make_tensor_value_info("attention_mask", I64, ["B", "T"]),
     helper.make_tensor_value_info("words_mask", I64, ["B", "T"]),
     helper.make_tensor_value_info("text_lengths", I64, ["B", 1]),
     helper.make_tensor_value_info("span_idx", I64, ["B", "S", 2]),
     helper.make_tensor_value_info("span_mask", TensorProto.BOOL, ["B", "S"])],
    [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["B", "L", 12, "C"])],
    inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, os.path.join(folder, "onnx", "model.onnx"))
