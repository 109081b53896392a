#!/usr/bin/python3
"""Trains the person network of the first quality profile (stream "win32_l4_k8_e1_50").

    /usr/bin/python3 tools/train_person_net.py WORK_DIR [--epochs N] [--seed S]

WORK_DIR holds the patches that tools/make_person_net_data.sh cut (see person_net_data.md).
Writes WORK_DIR/person_net_weights.bin (the weights file of tools/zuPersonNet.h, read by
zuPersonNetConvert) and tests/data/person_net_reference.bin (a few patches with the network's
outputs, which the classifier test compares with the runtime's forward), and prints the
held-out accuracy and the training time.

The network sees a patch as the engine feeds it: the 32 x 32 BGR region the classifier cut,
as R, G, B planes of values 0..255. Outputs are in the classifier pool's class order
(2, 0x40000000, 16, 32, 4): only the first two are trained (person, everything else); the rows
of 16, 32 and 4 get zero weights and a bias 40 below, so their softmax scores stay below
1e-17 of the best and they never win. Batch normalisation and the input scale 1/255 are folded
into the convolutions on export, so the runtime runs plain convolutions.
"""
import argparse
import glob
import os
import struct
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

WINDOW = 32
KERNELS = 8
OUTPUTS = 5
TRAINED = 2  # person, other
UNTRAINED_BIAS = -40.0
RECORD = np.dtype([("meta", "<i4", 7), ("patch", "u1", WINDOW * WINDOW * 3)])
HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, "..", "tests", "data", "person_net_reference.bin")


def load(paths):
    recs = [np.fromfile(p, dtype=RECORD) for p in paths]
    recs = np.concatenate(recs) if recs else np.zeros(0, RECORD)
    # BGR rows of the patch -> R, G, B planes (the classifier's reversed channel order).
    bgr = recs["patch"].reshape(-1, WINDOW, WINDOW, 3)
    planes = np.ascontiguousarray(bgr[..., ::-1].transpose(0, 3, 1, 2)).astype(np.float32)
    labels = recs["meta"][:, 1].astype(np.int64)
    return planes, labels


class PersonNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv2d(3, KERNELS, 3, padding=1)
        self.bn1 = nn.BatchNorm2d(KERNELS)
        self.conv2 = nn.Conv2d(KERNELS, KERNELS, 3, padding=1)
        self.bn2 = nn.BatchNorm2d(KERNELS)
        self.conv3 = nn.Conv2d(KERNELS, KERNELS, 3, padding=1)
        self.bn3 = nn.BatchNorm2d(KERNELS)
        self.fc = nn.Conv2d(KERNELS, TRAINED, WINDOW // 8)

    def forward(self, x):  # x: R, G, B planes, 0..255
        x = x * (1.0 / 255.0)
        x = F.max_pool2d(F.relu(self.bn1(self.conv1(x))), 2)
        x = F.max_pool2d(F.relu(self.bn2(self.conv2(x))), 2)
        x = F.max_pool2d(F.relu(self.bn3(self.conv3(x))), 2)
        return self.fc(x).flatten(1)


def folded(conv, bn, scale=1.0):
    """Weights and bias of conv followed by bn (eval mode), the input scaled by scale first."""
    w = conv.weight.detach().double()
    b = conv.bias.detach().double()
    g = bn.weight.detach().double() / torch.sqrt(bn.running_var.double() + bn.eps)
    w = w * g.view(-1, 1, 1, 1) * scale
    b = (b - bn.running_mean.double()) * g + bn.bias.detach().double()
    return w.float().numpy(), b.float().numpy()


def export(model):
    """The 8 tensors of the weights file: 3 folded convolutions and the 5-output product."""
    t = []
    for conv, bn, s in ((model.conv1, model.bn1, 1.0 / 255.0), (model.conv2, model.bn2, 1.0),
                        (model.conv3, model.bn3, 1.0)):
        w, b = folded(conv, bn, s)
        t += [w, b]
    fw = np.zeros((OUTPUTS, KERNELS, WINDOW // 8, WINDOW // 8), np.float32)
    fb = np.full(OUTPUTS, UNTRAINED_BIAS, np.float32)
    fw[:TRAINED] = model.fc.weight.detach().numpy()
    fb[:TRAINED] = model.fc.bias.detach().numpy()
    return t + [fw, fb]


def exported_forward(tensors, x):
    """The exported network on planes x (float64, as the runtime's layers compute it)."""
    x = torch.from_numpy(x).double()
    for i in range(3):
        w = torch.from_numpy(tensors[2 * i]).double()
        b = torch.from_numpy(tensors[2 * i + 1]).double()
        x = F.max_pool2d(F.relu(F.conv2d(x, w, b, padding=1)), 2)
    w = torch.from_numpy(tensors[6]).double()
    b = torch.from_numpy(tensors[7]).double()
    return torch.softmax(F.conv2d(x, w, b).flatten(1), 1).numpy()


def write_weights(path, tensors):
    with open(path, "wb") as f:
        f.write(b"ZUPN" + struct.pack("<II", 1, len(tensors)))
        for t in tensors:
            a = np.ascontiguousarray(t, dtype="<f4").ravel()
            f.write(struct.pack("<I", a.size))
            f.write(a.tobytes())


def write_reference(path, patches_bgr, outputs):
    """u32 count, then per case the 32x32 BGR patch (3072 bytes) and 5 f32 outputs."""
    with open(path, "wb") as f:
        f.write(struct.pack("<I", len(patches_bgr)))
        for p, o in zip(patches_bgr, outputs):
            f.write(np.ascontiguousarray(p, dtype=np.uint8).tobytes())
            f.write(np.asarray(o, dtype="<f4").tobytes())


def augment(x, gen):
    n = x.shape[0]
    flip = torch.rand(n, generator=gen) < 0.5
    x = torch.where(flip.view(-1, 1, 1, 1), x.flip(3), x)
    gain = 0.75 + 0.5 * torch.rand(n, 1, 1, 1, generator=gen)
    shift = 40.0 * (torch.rand(n, 1, 1, 1, generator=gen) - 0.5)
    return (x * gain + shift).clamp(0.0, 255.0).round()


def accuracy(model, x, y):
    model.eval()
    with torch.no_grad():
        pred = model(torch.from_numpy(x)).argmax(1).numpy()
    per = {c: float((pred[y == c] == c).mean()) if (y == c).any() else float("nan") for c in (0, 1)}
    return float((pred == y).mean()), per


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--epochs", type=int, default=30)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=3)
    a = ap.parse_args()
    torch.manual_seed(a.seed)
    torch.set_num_threads(a.threads)
    gen = torch.Generator().manual_seed(a.seed)

    w = a.work
    train_files = ([os.path.join(w, f) for f in ("vtest_train_768.bin", "vtest_train_320.bin",
                                                  "other_tree.bin", "other_megamind.bin")]
                   + sorted(glob.glob(os.path.join(w, "still_*.bin"))))
    xtr, ytr = load(train_files)
    held = {name: load([os.path.join(w, name + ".bin")])
            for name in ("vtest_heldout_768", "vtest_heldout_all_768", "vtest_heldout_all_320")}
    print("training patches: %d persons, %d others" % ((ytr == 0).sum(), (ytr == 1).sum()))

    model = PersonNet()
    opt = torch.optim.Adam(model.parameters(), lr=3e-3, weight_decay=1e-4)
    sched = torch.optim.lr_scheduler.CosineAnnealingLR(opt, a.epochs)
    counts = np.bincount(ytr, minlength=TRAINED).astype(np.float64)
    weight = torch.tensor(counts.sum() / (TRAINED * counts), dtype=torch.float32)
    X, Y = torch.from_numpy(xtr), torch.from_numpy(ytr)
    start = time.time()
    for epoch in range(a.epochs):
        model.train()
        order = torch.randperm(len(Y), generator=gen)
        total = 0.0
        for i in range(0, len(Y), 128):
            idx = order[i:i + 128]
            loss = F.cross_entropy(model(augment(X[idx], gen)), Y[idx], weight=weight)
            opt.zero_grad()
            loss.backward()
            opt.step()
            total += float(loss) * len(idx)
        sched.step()
        if epoch % 5 == 4 or epoch == a.epochs - 1:
            acc, per = accuracy(model, *held["vtest_heldout_all_768"])
            print("epoch %d loss %.4f held-out %.4f (person %.4f, other %.4f)"
                  % (epoch + 1, total / len(Y), acc, per[0], per[1]))
    seconds = time.time() - start
    print("training time: %.1f s on %d CPU threads" % (seconds, a.threads))

    for name, (x, y) in held.items():
        acc, per = accuracy(model, x, y)
        print("%s: %d patches, accuracy %.4f (person %.4f, other %.4f)"
              % (name, len(y), acc, per[0], per[1]))

    model.eval()
    tensors = export(model)
    out = os.path.join(w, "person_net_weights.bin")
    write_weights(out, tensors)
    # The export must agree with the trained model (folding is exact up to rounding).
    x, y = held["vtest_heldout_768"]
    with torch.no_grad():
        want = torch.softmax(model(torch.from_numpy(x)).double(), 1).numpy()
    got = exported_forward(tensors, x)
    diff = np.abs(got[:, :TRAINED] - want).max()
    print("export vs trained model: largest difference %.2e; untrained outputs at most %.2e"
          % (diff, got[:, TRAINED:].max()))
    if diff > 1e-4:
        sys.exit("export does not match the trained model")
    # Reference cases: the first persons and others of the listed held-out patches.
    pick = list(np.flatnonzero(y == 0)[:4]) + list(np.flatnonzero(y == 1)[:4])
    bgr = x[pick].transpose(0, 2, 3, 1)[..., ::-1].astype(np.uint8)
    write_reference(REFERENCE, bgr, got[pick])
    print("wrote %s and %s (%d reference cases)" % (out, os.path.normpath(REFERENCE), len(pick)))


if __name__ == "__main__":
    main()
