"""Ball-tree peer timing: scikit-learn's BallTree (leaf_size 64, exact, one
thread) on the data written by knn_balltree.R.

    /usr/bin/python3 bench/knn_balltree_sklearn.py n dim
"""
import sys
import time

import numpy as np
from sklearn.neighbors import BallTree

n, dim, k = int(sys.argv[1]), int(sys.argv[2]), 15
x = np.fromfile(f"/tmp/quorvex_bench_bt{dim}.f32", dtype=np.float32).reshape(n, dim)
truth = np.fromfile(f"/tmp/quorvex_bench_bt{dim}.truth", dtype=np.int32).reshape(n, k)
t0 = time.perf_counter()
tree = BallTree(x, leaf_size=64)
_, idx = tree.query(x, k=k + 1)
t = time.perf_counter() - t0
hits = sum(len(set(j for j in idx[i] if j != i) & set(truth[i])) for i in range(n))
print(f"sklearn,balltree_exact,{n},{dim},1,{t:.2f},{hits / (n * k):.4f}")
