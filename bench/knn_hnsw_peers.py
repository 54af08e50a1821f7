"""HNSW peers on the data written by knn_hnsw.R: hnswlib and faiss IndexHNSWFlat.

    /usr/bin/python3 bench/knn_hnsw_peers.py [threads ...]

M = 16, ef_construction = 100, k = 15 (+1 for the point itself), ef_search
in 16 .. 300; recall against the exhaustive neighbours saved by the R script.
Prints CSV lines tool,task,n,dim,threads,seconds,quality.
"""
import os
import sys
import time

import numpy as np

K = 15
EFS = (16, 24, 32, 48, 64, 100, 150, 200, 300)
DIMS = {"mix50": 50, "mix32": 32, "fmnist": 784}


def recall(idx, truth):
    hits = 0
    for i in range(truth.shape[0]):
        row = [j for j in idx[i] if j != i][:K]
        hits += len(set(row) & set(truth[i]))
    return hits / truth.size


def main():
    threads_list = [int(t) for t in sys.argv[1:]] or [1, 4]
    print("tool,task,n,dim,threads,seconds,quality")
    for name, dim in DIMS.items():
        path = f"/tmp/quorvex_hnsw_{name}.f32"
        if not os.path.exists(path):
            continue
        x = np.fromfile(path, dtype=np.float32).reshape(-1, dim)
        n = x.shape[0]
        truth = np.fromfile(f"/tmp/quorvex_hnsw_{name}.truth", dtype=np.int32).reshape(n, K)
        for threads in threads_list:
            try:
                import hnswlib
                t0 = time.perf_counter()
                index = hnswlib.Index(space="l2", dim=dim)
                index.init_index(max_elements=n, M=16, ef_construction=100, random_seed=42)
                index.set_num_threads(threads)
                index.add_items(x, np.arange(n))
                print(f"hnswlib,build_{name},{n},{dim},{threads},{time.perf_counter() - t0:.3f},")
                for ef in EFS:
                    index.set_ef(ef)
                    t0 = time.perf_counter()
                    idx, _ = index.knn_query(x, k=K + 1)
                    t = time.perf_counter() - t0
                    print(f"hnswlib,query_{name}_ef{ef},{n},{dim},{threads},{t:.3f},{recall(idx, truth):.4f}")
            except ImportError:
                pass
            try:
                import faiss
                faiss.omp_set_num_threads(threads)
                t0 = time.perf_counter()
                index = faiss.IndexHNSWFlat(dim, 16)
                index.hnsw.efConstruction = 100
                index.add(x)
                print(f"faiss,build_{name},{n},{dim},{threads},{time.perf_counter() - t0:.3f},")
                for ef in EFS:
                    index.hnsw.efSearch = ef
                    t0 = time.perf_counter()
                    _, idx = index.search(x, K + 1)
                    t = time.perf_counter() - t0
                    print(f"faiss,query_{name}_ef{ef},{n},{dim},{threads},{t:.3f},{recall(idx, truth):.4f}")
            except ImportError:
                pass


if __name__ == "__main__":
    main()
