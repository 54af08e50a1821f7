# Companion of bench/knn_nndescent.R: pynndescent on the same data.
#   python3 bench/knn_nndescent_pynndescent.py data.f32 n dim k metric threads out.i32
# Prints "seconds vmhwm_kib" (build + extraction of the neighbour graph,
# numba compilation excluded by a warm-up on a small sample).
import os
import sys
import time

import numpy as np

path, n, dim, k, metric, threads, out = sys.argv[1:8]
n, dim, k = int(n), int(dim), int(k)
os.environ["NUMBA_NUM_THREADS"] = threads
from pynndescent import NNDescent  # noqa: E402

x = np.fromfile(path, dtype=np.float32).reshape(n, dim)
NNDescent(x[:2000], n_neighbors=30, metric=metric, random_state=1, n_jobs=int(threads)).neighbor_graph
t0 = time.perf_counter()
index = NNDescent(x, n_neighbors=30, metric=metric, random_state=1, n_jobs=int(threads))
idx, _ = index.neighbor_graph
el = time.perf_counter() - t0
idx[:, : k + 1].astype(np.int32).tofile(out)
hwm = [line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM")][0]
print(el, hwm)
