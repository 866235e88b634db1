"""Writes decision networks for the text model tests, one folder each, every
one taking the inputs the app gives (positions, embeddings, block mask, role
spans, conv and recurrent states per layer) and answering two logits:

  steer          [0, sum(inputs_embeds[..., 0]) - 5]: embedding rows steer p
  positions      [sum(pos^2), sum(pos * [1, 10, 100] by row)]
  mask-pattern   [sum(rows hidden per row * row), sum(columns hidden per column * column)]
  mask-value     [count of hidden entries, smallest entry]
  spans          [sum(role_spans * A), sum(role_spans * B)], A and B in spans.json
  states-1024    [sum of all state values, sum of state sizes] for hidden 1024
  states-2560    the same for hidden 2560
  nan            [NaN, 0]
  three          three logits
  no-logits      its output is named "scores"
  outside        steer, its weights said to live in "../outside.data"

Weights of 64 bytes and more go to external data beside each model file
(shape inputs such as axes must stay inside).

  python3 make_decision.py FOLDER
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
MODEL = "decision-q8-mlp.onnx"
DATA = "decision-q8-mlp.onnx.data"
LOWEST = float(np.finfo(np.float32).min)


def network(hidden):
    if hidden == 2560:
        return 32, [1, 8192, 3], [1, 32, 128, 128]
    return 24, [1, 6144, 3], [1, 16, 128, 128]


class Graph:
    def __init__(self, hidden):
        self.hidden = hidden
        self.nodes = []
        self.init = []
        self.count = 0
        layers, conv, recurrent = network(hidden)
        self.states = []
        self.inputs = [
            helper.make_tensor_value_info("position_ids", TensorProto.INT64, [3, 1, "n"]),
            helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT, [1, "n", hidden]),
            helper.make_tensor_value_info("block_mask", TensorProto.FLOAT, ["n", "n"]),
            helper.make_tensor_value_info("role_spans", TensorProto.INT64, [2, 4, 2]),
        ]
        for i in range(layers):
            if i % 4 == 3:
                continue
            for kind, shape in (("conv", conv), ("recurrent", recurrent)):
                name = f"past.{i}.{kind}"
                self.states.append(name)
                self.inputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))

    def name(self):
        self.count += 1
        return f"t{self.count}"

    def node(self, op, inputs, **attrs):
        out = self.name()
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def const(self, value, dtype=np.float32):
        name = self.name()
        self.init.append(numpy_helper.from_array(np.array(value, dtype=dtype), name))
        return name

    def floats(self, x):
        return self.node("Cast", [x], to=TensorProto.FLOAT)

    def total(self, x):
        return self.node("ReduceSum", [x], keepdims=0)

    def add(self, *terms):
        out = terms[0]
        for term in terms[1:]:
            out = self.node("Add", [out, term])
        return out

    def zero(self):
        """0 that still depends on every input, so none is left unread."""
        # Weights of 64 values, kept in the external data file.
        terms = [self.total(self.node("Mul", [self.const(np.linspace(-1, 1, 64)), self.const(0.0)]))]
        for x in [i.name for i in self.inputs]:
            value = x if x not in ("position_ids", "role_spans") else self.floats(x)
            terms.append(self.total(self.node("Mul", [value, self.const(0.0)])))
        return self.add(*terms)

    def save(self, folder, logits, output="logits", location=DATA):
        os.makedirs(folder, exist_ok=True)
        parts = [self.node("Unsqueeze", [x, self.const([0], np.int64)]) for x in logits]
        out = self.node("Concat", parts, axis=0)
        self.nodes.append(helper.make_node("Identity", [out], [output]))
        graph = helper.make_graph(self.nodes, "decision", self.inputs,
                                  [helper.make_tensor_value_info(output, TensorProto.FLOAT, [len(logits)])],
                                  self.init)
        model = helper.make_model(graph, opset_imports=OPSET)
        model.ir_version = 7
        onnx.checker.check_model(model)
        onnx.save_model(model, os.path.join(folder, MODEL), save_as_external_data=True,
                        all_tensors_to_one_file=True, location=DATA, size_threshold=64)
        if location != DATA:
            kept = onnx.load(os.path.join(folder, MODEL), load_external_data=False)
            for tensor in kept.graph.initializer:
                for entry in tensor.external_data:
                    if entry.key == "location":
                        entry.value = location
            with open(os.path.join(folder, MODEL), "wb") as out_file:
                out_file.write(kept.SerializeToString())


def steer(folder, location=DATA):
    g = Graph(8)
    w = np.zeros((8, 1), dtype=np.float32)
    w[0, 0] = 1.0
    summed = g.total(g.node("MatMul", ["inputs_embeds", g.const(w)]))
    g.save(folder, [g.zero(), g.add(summed, g.const(-5.0), g.zero())], location=location)


def positions(folder):
    g = Graph(8)
    pos = g.floats("position_ids")
    squares = g.total(g.node("Mul", [pos, pos]))
    rows = g.total(g.node("Mul", [pos, g.const(np.array([1, 10, 100], dtype=np.float32).reshape(3, 1, 1))]))
    g.save(folder, [g.add(squares, g.zero()), rows])


def hidden_entries(g):
    return g.floats(g.node("Equal", ["block_mask", g.const(LOWEST)]))


def mask_pattern(folder):
    g = Graph(8)
    eq = hidden_entries(g)
    per_row = g.node("ReduceSum", [eq, g.const([1], np.int64)], keepdims=0)
    per_column = g.node("ReduceSum", [eq, g.const([0], np.int64)], keepdims=0)
    n = g.node("Gather", [g.node("Shape", ["block_mask"]), g.const(0, np.int64)], axis=0)
    index = g.floats(g.node("Range", [g.const(0, np.int64), n, g.const(1, np.int64)]))
    g.save(folder, [g.add(g.total(g.node("Mul", [per_row, index])), g.zero()),
                    g.total(g.node("Mul", [per_column, index]))])


def mask_value(folder):
    g = Graph(8)
    g.save(folder, [g.add(g.total(hidden_entries(g)), g.zero()), g.node("ReduceMin", ["block_mask"], keepdims=0)])


def spans(folder):
    g = Graph(8)
    rng = np.random.default_rng(11)
    a = rng.integers(1, 50, size=(2, 4, 2)).astype(np.float32)
    b = rng.integers(1, 50, size=(2, 4, 2)).astype(np.float32)
    s = g.floats("role_spans")
    g.save(folder, [g.add(g.total(g.node("Mul", [s, g.const(a)])), g.zero()),
                    g.total(g.node("Mul", [s, g.const(b)]))])
    with open(os.path.join(folder, "spans.json"), "w") as out:
        json.dump({"a": a.astype(int).flatten().tolist(), "b": b.astype(int).flatten().tolist()}, out)


def states(folder, hidden):
    g = Graph(hidden)
    values = g.add(*[g.total(x) for x in g.states])
    sizes = g.add(*[g.floats(g.node("Size", [x])) for x in g.states])
    g.save(folder, [g.add(values, g.zero()), sizes])


def nan(folder):
    g = Graph(8)
    g.save(folder, [g.add(g.const(float("nan")), g.zero()), g.zero()])


def three(folder):
    g = Graph(8)
    g.save(folder, [g.zero(), g.zero(), g.zero()])


def no_logits(folder):
    g = Graph(8)
    g.save(folder, [g.zero(), g.zero()], output="scores")


if __name__ == "__main__":
    root = sys.argv[1]
    steer(os.path.join(root, "steer"))
    positions(os.path.join(root, "positions"))
    mask_pattern(os.path.join(root, "mask-pattern"))
    mask_value(os.path.join(root, "mask-value"))
    spans(os.path.join(root, "spans"))
    states(os.path.join(root, "states-1024"), 1024)
    states(os.path.join(root, "states-2560"), 2560)
    nan(os.path.join(root, "nan"))
    three(os.path.join(root, "three"))
    no_logits(os.path.join(root, "no-logits"))
    steer(os.path.join(root, "outside"), location="../outside.data")
    print("ok")
