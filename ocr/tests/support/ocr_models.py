# Stand-in OCR models and test pages for the engine's tests (Debian's python3 with python3-onnx and
# python3-pil).
#
#   echo OUT RANK            detector: Sigmoid(-mean over channels); dark ink becomes text. RANK 4 gives
#                            [1, 1, H, W], 3 gives [1, H, W], 2 gives [H, W].
#   cls OUT V0 V1 [DIMS [none]]  classifier answering [V0, V1] for each input image (DIMS "1,3" etc. for a
#                            constant of another shape; "none" leaves it without an input)
#   rec OUT A B C [DECLARED [BATCH]]  recogniser [N, 1, C]: class 1 scores A + B × (mean of the upper half
#                            of an input image − mean of its lower half), every other class 0; DECLARED is the
#                            declared last output dimension (open when missing or empty), BATCH a fixed
#                            batch dimension of the input (open when missing). Metadata "character": 100 entries
#                            "c0" .. "c99".
#   meta OUT TEXT            a recogniser-shaped model whose "character" metadata is TEXT (escapes \r \n)
#   page OUT W H SPEC...     a white RGB page as raw bytes; SPEC "rect:x,y,w,h,top,bottom" draws a bar whose
#                            upper half has grey level top and lower half bottom; "text:x,y,size,words"
#                            draws words in black in WenQuanYi Micro Hei
#   scan OUT W H SPEC...     the same page as a PDF whose one page is only that image (150 dpi)
import sys

import onnx
from onnx import TensorProto, helper

FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"


def save(graph, out, meta=None):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    if meta is not None:
        helper.set_model_props(model, meta)
    onnx.checker.check_model(model)
    onnx.save(model, out)


def image_input(batch=1):
    return helper.make_tensor_value_info("x", TensorProto.FLOAT, [batch, 3, "H", "W"])


def echo(out, rank):
    rank = int(rank)
    axes = [1] if rank >= 3 else [0, 1]
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["m"], axes=axes, keepdims=1 if rank == 4 else 0),
        helper.make_node("Neg", ["m"], ["n"]),
        helper.make_node("Sigmoid", ["n"], ["y"]),
    ]
    dims = {4: [1, 1, "H", "W"], 3: [1, "H", "W"], 2: ["H", "W"]}[rank]
    graph = helper.make_graph(nodes, "echo", [image_input()], [helper.make_tensor_value_info("y", TensorProto.FLOAT, dims)])
    save(graph, out)


def cls(out, v0, v1, dims="1,2", inputs="image"):
    shape = [int(d) for d in dims.split(",")]
    values = [float(v0), float(v1)] + [0.0] * (max(1, eval("*".join(map(str, shape)))) - 2)
    ins = [image_input("N")] if inputs == "image" else []
    if dims == "1,2" and inputs == "image":
        # One row [V0, V1] per input image.
        nodes = [
            helper.make_node("Constant", [], ["c"], value=helper.make_tensor("c_v", TensorProto.FLOAT, shape, values)),
            helper.make_node("Shape", ["x"], ["xs"]),
            const("s0", [0], [1]), const("e1", [1], [1]), const("two", [2], [1]),
            helper.make_node("Slice", ["xs", "s0", "e1"], ["n"]),
            helper.make_node("Concat", ["n", "two"], ["ys"], axis=0),
            helper.make_node("Expand", ["c", "ys"], ["y"]),
        ]
        shape = ["N", 2]
    else:
        nodes = [helper.make_node("Constant", [], ["y"], value=helper.make_tensor("c", TensorProto.FLOAT, shape, values))]
    graph = helper.make_graph(nodes, "cls", ins, [helper.make_tensor_value_info("y", TensorProto.FLOAT, shape)])
    save(graph, out)


def const(name, values, shape, dtype=TensorProto.INT64):
    return helper.make_node("Constant", [], [name], value=helper.make_tensor(name + "_v", dtype, shape, values))


def rec(out, a, b, classes, declared=None, batch="N"):
    classes = int(classes)
    onehot = [0.0] * classes
    onehot[1] = 1.0
    nodes = [
        const("s_top", [0], [1]), const("e_top", [24], [1]),
        const("s_bot", [24], [1]), const("e_bot", [48], [1]),
        const("axis", [2], [1]),
        helper.make_node("Slice", ["x", "s_top", "e_top", "axis"], ["top"]),
        helper.make_node("Slice", ["x", "s_bot", "e_bot", "axis"], ["bot"]),
        # Per image: [N, 1, 1, 1] means, then [N, 1, 1].
        helper.make_node("ReduceMean", ["top"], ["mt"], axes=[1, 2, 3], keepdims=1),
        helper.make_node("ReduceMean", ["bot"], ["mb"], axes=[1, 2, 3], keepdims=1),
        helper.make_node("Sub", ["mt", "mb"], ["d"]),
        const("b", [float(b)], [], TensorProto.FLOAT),
        const("a", [float(a)], [], TensorProto.FLOAT),
        helper.make_node("Mul", ["d", "b"], ["bd"]),
        helper.make_node("Add", ["bd", "a"], ["v4"]),
        const("last", [3], [1]),
        helper.make_node("Squeeze", ["v4", "last"], ["v"]),
        helper.make_node("Mul", ["onehot", "v"], ["y"]),
    ]
    last = int(declared) if declared else "C"
    inputs = [image_input(int(batch) if batch != "N" else batch)]
    onehot_tensor = helper.make_tensor("onehot", TensorProto.FLOAT, [1, 1, classes], onehot)
    if not declared:
        # An overridable initializer: the runtime cannot fold it, so the class count stays open.
        inputs.append(helper.make_tensor_value_info("onehot", TensorProto.FLOAT, [1, 1, "C"]))
    graph = helper.make_graph(nodes, "rec", inputs,
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", 1, last])],
                              [onehot_tensor])
    save(graph, out, {"character": "\n".join("c%d" % i for i in range(100))})


def meta(out, text):
    text = text.replace("\\r", "\r").replace("\\n", "\n")
    node = helper.make_node("Identity", ["x"], ["y"])
    graph = helper.make_graph([node], "meta", [image_input()],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 3, "H", "W"])])
    save(graph, out, {"character": text})


def drawn(w, h, items):
    from PIL import Image, ImageDraw, ImageFont

    img = Image.new("RGB", (int(w), int(h)), (255, 255, 255))
    draw = ImageDraw.Draw(img)
    for item in items:
        kind, args = item.split(":", 1)
        if kind == "rect":
            x, y, rw, rh, top, bottom = (int(v) for v in args.split(","))
            half = rh // 2
            draw.rectangle([x, y, x + rw - 1, y + half - 1], fill=(top, top, top))
            draw.rectangle([x, y + half, x + rw - 1, y + rh - 1], fill=(bottom, bottom, bottom))
        elif kind == "text":
            x, y, size, words = args.split(",", 3)
            font = ImageFont.truetype(FONT, int(size), index=0)
            draw.text((int(x), int(y)), words, font=font, fill=(0, 0, 0))
    return img


def page(out, w, h, *items):
    with open(out, "wb") as f:
        f.write(drawn(w, h, items).tobytes())


def scan(out, w, h, *items):
    # One page holding only the image, at 150 dots per inch.
    drawn(w, h, items).save(out, "PDF", resolution=150.0)


if __name__ == "__main__":
    {"echo": echo, "cls": cls, "rec": rec, "meta": meta, "page": page, "scan": scan}[sys.argv[1]](*sys.argv[2:])
