# Writes a tiny ONNX model for the runtime binding's tests:
#   inputs  x float [1, N] (N open), n int64 [1], b bool [1]
#   outputs y = 2 * x (float), m = float(n) + float(b) (float), k = n (int64)
#   custom metadata "character" = "a\nb"
import sys

import onnx
from onnx import TensorProto, helper

out = sys.argv[1]
nodes = [
    helper.make_node("Mul", ["x", "two"], ["y"]),
    helper.make_node("Cast", ["n"], ["nf"], to=TensorProto.FLOAT),
    helper.make_node("Cast", ["b"], ["bf"], to=TensorProto.FLOAT),
    helper.make_node("Add", ["nf", "bf"], ["m"]),
    helper.make_node("Identity", ["n"], ["k"]),
]
graph = helper.make_graph(
    nodes,
    "tiny",
    [
        helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "N"]),
        helper.make_tensor_value_info("n", TensorProto.INT64, [1]),
        helper.make_tensor_value_info("b", TensorProto.BOOL, [1]),
    ],
    [
        helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, "N"]),
        helper.make_tensor_value_info("m", TensorProto.FLOAT, [1]),
        helper.make_tensor_value_info("k", TensorProto.INT64, [1]),
    ],
    [helper.make_tensor("two", TensorProto.FLOAT, [], [2.0])],
)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
helper.set_model_props(model, {"character": "a\nb"})
onnx.checker.check_model(model)
onnx.save(model, out)
