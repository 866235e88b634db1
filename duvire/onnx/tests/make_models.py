"""Writes the test models of the ONNX layer into a folder, with what numpy
computes for each as raw little-endian files beside them.

  affine.onnx     x (float [2,3]), n (int64 [4]) -> y = x * 2 + 0.5 (float), m = n * 3 - 7 (int64),
                  s = shape of x (int64)
  external.onnx   x (float [1,4]) -> y = x @ W, W kept in external.onnx.data
  sequence.onnx   x (float [2]) -> q, a sequence of tensors (not a tensor)
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]


def save(model, path, **kwargs):
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save_model(model, path, **kwargs)


def affine(folder):
    nodes = [
        helper.make_node("Mul", ["x", "two"], ["x2"]),
        helper.make_node("Add", ["x2", "half"], ["y"]),
        helper.make_node("Mul", ["n", "three"], ["n3"]),
        helper.make_node("Sub", ["n3", "seven"], ["m"]),
        helper.make_node("Shape", ["x"], ["s"]),
    ]
    init = [
        numpy_helper.from_array(np.array(2.0, dtype=np.float32), "two"),
        numpy_helper.from_array(np.array(0.5, dtype=np.float32), "half"),
        numpy_helper.from_array(np.array(3, dtype=np.int64), "three"),
        numpy_helper.from_array(np.array(7, dtype=np.int64), "seven"),
    ]
    graph = helper.make_graph(
        nodes, "affine",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [2, 3]),
         helper.make_tensor_value_info("n", TensorProto.INT64, [4])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [2, 3]),
         helper.make_tensor_value_info("m", TensorProto.INT64, [4]),
         helper.make_tensor_value_info("s", TensorProto.INT64, [2])],
        init)
    save(helper.make_model(graph, opset_imports=OPSET), f"{folder}/affine.onnx")
    x = np.array([[0.25, -1.5, 3.0], [7.125, 0.0, -2.75]], dtype=np.float32)
    n = np.array([0, 1, -4, 1 << 40], dtype=np.int64)
    x.tofile(f"{folder}/affine.x")
    n.tofile(f"{folder}/affine.n")
    (x * np.float32(2) + np.float32(0.5)).astype(np.float32).tofile(f"{folder}/affine.y")
    (n * 3 - 7).astype(np.int64).tofile(f"{folder}/affine.m")


def external(folder):
    rng = np.random.default_rng(7)
    w = rng.standard_normal((4, 5)).astype(np.float32)
    graph = helper.make_graph(
        [helper.make_node("MatMul", ["x", "w"], ["y"])], "external",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 4])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 5])],
        [numpy_helper.from_array(w, "w")])
    save(helper.make_model(graph, opset_imports=OPSET), f"{folder}/external.onnx",
         save_as_external_data=True, all_tensors_to_one_file=True, location="external.onnx.data",
         size_threshold=0)
    x = np.array([[1.0, -2.0, 0.5, 4.0]], dtype=np.float32)
    x.tofile(f"{folder}/external.x")
    (x @ w).astype(np.float32).tofile(f"{folder}/external.y")


def sequence(folder):
    graph = helper.make_graph(
        [helper.make_node("SequenceConstruct", ["x", "x"], ["q"])], "sequence",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [2])],
        [helper.make_value_info("q", helper.make_sequence_type_proto(
            helper.make_tensor_type_proto(TensorProto.FLOAT, [2])))])
    save(helper.make_model(graph, opset_imports=OPSET), f"{folder}/sequence.onnx")


if __name__ == "__main__":
    folder = sys.argv[1]
    affine(folder)
    external(folder)
    sequence(folder)
    print("ok")
