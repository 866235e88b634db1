"""Writes the image classifier's test models into a folder.

Every model takes "pixel_values" (float [1, 3, 224, 224], values 0..255) and
answers from the mean colour: with r and b the mean red and blue over 255,
u = max(r - b, 0), the scores are [u / 2, u / 2, 1 - u] under "probabilities".
A uniform grey image therefore scores safe, a red one unsafe.

  mean_colour.onnx   the model above, padded to exactly SIZE bytes
  unsure_padded.onnx the "unsure" variant, padded the same way
  <variant>.onnx     the same idea with one fault each (see VARIANTS)
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIZE = 13_137_569
OPSET = [helper.make_opsetid("", 13)]


def const(name, value, dtype=np.float32):
    return numpy_helper.from_array(np.array(value, dtype=dtype), name)


def model(variant="good", input_name="pixel_values"):
    nodes = [
        helper.make_node("ReduceMean", [input_name], ["mean"], axes=[2, 3], keepdims=0),  # [1, 3]
        helper.make_node("Div", ["mean", "c255"], ["level"]),
        helper.make_node("Gather", ["level", "i0"], ["r"], axis=1),  # [1]
        helper.make_node("Gather", ["level", "i2"], ["b"], axis=1),
        helper.make_node("Sub", ["r", "b"], ["diff"]),
        helper.make_node("Relu", ["diff"], ["u"]),
        helper.make_node("Mul", ["u", "c_half"], ["half"]),
        helper.make_node("Sub", ["c_one", "u"], ["safe"]),
    ]
    init = [const("c255", 255.0), const("c_half", 0.5), const("c_one", 1.0),
            const("i0", [0], np.int64), const("i2", [2], np.int64)]
    out_type = TensorProto.FLOAT
    out_shape = [1, 3]
    if variant == "good":
        nodes.append(helper.make_node("Concat", ["half", "half", "safe"], ["probabilities"], axis=1))
    elif variant == "two_scores":
        nodes.append(helper.make_node("Concat", ["half", "safe"], ["probabilities"], axis=1))
        out_shape = [1, 2]
    elif variant == "integer":
        nodes.append(helper.make_node("Concat", ["half", "half", "safe"], ["scores"], axis=1))
        nodes.append(helper.make_node("Cast", ["scores"], ["probabilities"], to=TensorProto.INT64))
        out_type = TensorProto.INT64
    elif variant == "unnormalised":
        # The safe score is one half whatever the image: the sum misses 1.
        nodes.append(helper.make_node("Mul", ["c_one", "c_half"], ["flat"]))
        nodes.append(helper.make_node("Expand", ["flat", "shape1"], ["flat1"]))
        nodes.append(helper.make_node("Concat", ["half", "half", "flat1"], ["probabilities"], axis=1))
        init.append(const("shape1", [1, 1], np.int64))
    elif variant == "out_of_range":
        # Scores of -u, 2u and 1 - u: they sum to 1 but one is negative.
        nodes.append(helper.make_node("Neg", ["u"], ["minus"]))
        nodes.append(helper.make_node("Add", ["u", "u"], ["twice"]))
        nodes.append(helper.make_node("Concat", ["minus", "twice", "safe"], ["probabilities"], axis=1))
    elif variant == "unsure":
        # Valid scores, but a grey image is only half safe.
        nodes.append(helper.make_node("Mul", ["c_one", "c_half"], ["flat"]))
        nodes.append(helper.make_node("Expand", ["flat", "shape1"], ["flat1"]))
        nodes.append(helper.make_node("Mul", ["u", "c_zero"], ["zero"]))
        nodes.append(helper.make_node("Concat", ["flat1", "zero", "flat1"], ["probabilities"], axis=1))
        init += [const("shape1", [1, 1], np.int64), const("c_zero", 0.0)]
    else:
        raise SystemExit(f"unknown variant {variant}")
    graph = helper.make_graph(
        nodes, "mean_colour",
        [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, [1, 3, 224, 224])],
        [helper.make_tensor_value_info("probabilities", out_type, out_shape)], init)
    m = helper.make_model(graph, opset_imports=OPSET)
    m.ir_version = 7
    onnx.checker.check_model(m)
    return m


def padded(m, size):
    """The model's bytes grown to exactly `size` with a documentation text."""
    m.doc_string = ""
    base = len(m.SerializeToString())
    pad = size - base - 6
    for _ in range(16):
        m.doc_string = "#" * pad
        got = len(m.SerializeToString())
        if got == size:
            return m.SerializeToString()
        pad += size - got
    raise SystemExit("could not pad the model")


VARIANTS = ["two_scores", "integer", "unnormalised", "out_of_range", "unsure"]

if __name__ == "__main__":
    folder = sys.argv[1]
    with open(f"{folder}/mean_colour.onnx", "wb") as out:
        out.write(padded(model(), SIZE))
    with open(f"{folder}/unsure_padded.onnx", "wb") as out:
        out.write(padded(model("unsure"), SIZE))
    for variant in VARIANTS:
        onnx.save_model(model(variant), f"{folder}/{variant}.onnx")
    onnx.save_model(model(input_name="image"), f"{folder}/renamed.onnx")
    print("ok")
