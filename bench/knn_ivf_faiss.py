"""IVF peer timing: faiss IndexIVFFlat on the data written by knn_kmknn_ivf.R.

    OMP_NUM_THREADS=2 /usr/bin/python3 bench/knn_ivf_faiss.py [n]

Same n_list (floor(sqrt(n))), k = 15 (+1 for the point itself), n_probes in
1, 5, 10, 20; recall against the exhaustive neighbours saved by the R script.
"""
import math
import sys
import time

import faiss
import numpy as np

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
k = 15
for name, dim in (("mix16", 16), ("gauss50", 50)):
    x = np.fromfile(f"/tmp/quorvex_bench_{name}.f32", dtype=np.float32).reshape(n, dim)
    truth = np.fromfile(f"/tmp/quorvex_bench_{name}.truth", dtype=np.int32).reshape(n, k)
    n_list = int(math.floor(math.sqrt(n)))
    t0 = time.perf_counter()
    quantizer = faiss.IndexFlatL2(dim)
    index = faiss.IndexIVFFlat(quantizer, dim, n_list)
    index.train(x)
    index.add(x)
    build = time.perf_counter() - t0
    for p in (1, 5, 10, 20):
        index.nprobe = p
        t0 = time.perf_counter()
        _, idx = index.search(x, k + 1)
        t = time.perf_counter() - t0 + build
        hits = 0
        for i in range(n):
            row = [j for j in idx[i] if j != i][:k]
            hits += len(set(row) & set(truth[i]))
        print(f"{name:8s} faiss ivf n_list {n_list} n_probes {p:2d}: {t:.2f}s (build {build:.2f}s) "
              f"recall {hits / (n * k):.4f}")
