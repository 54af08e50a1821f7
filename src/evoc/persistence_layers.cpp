/*
 * Chooses clustering layers of one hierarchy at different minimum cluster sizes.
 * select_persistence_layers condenses the linkage once and labels its leaves as the base layer.
 * When the tree has cluster splits, min_cluster_size_barcode gives each cluster the size range in
 * which it exists. persistence_profile sums weighted lifetimes over the distinct birth sizes, and
 * find_peaks marks candidate sizes. Candidates are taken by falling profile while their alive
 * clusters overlap each accepted one little enough, and the layers end ordered by falling cluster
 * count.
 */
#include "evoc/persistence_layers.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/fault.h"

namespace quorvex::evoc {

namespace {

// max in which a NaN loses to any number.
template <class T>
T max_nan_losing(T a, T b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}

template <class T>
bool alive(const BarcodeEntry<T>& e, T s) {
    // The interval is half-open: a cluster is alive from its birth size up to, but not including,
    // its death size.
    return e.birth <= s && s < e.death;
}

}  // namespace

std::vector<std::size_t> find_peaks(const std::vector<double>& v) {
    std::vector<std::size_t> peaks;
    const std::size_t len = v.size();
    if (len < 3) return peaks;
    std::size_t i = 1;
    // A peak is a strict rise, an optional run of equal values, then a strict fall. Its index is
    // the middle of the run, rounded down, so 0, 2, 2, 2, 1 gives the peak 2.
    while (i < len - 1) {
        if (v[i - 1] < v[i]) {
            std::size_t k = i + 1;
            while (k < len - 1 && v[k] == v[i]) ++k;
            if (v[k] < v[i]) {
                peaks.push_back((i + (k - 1)) / 2);
                // v[k] lies below the peak, so it cannot begin a new rise and is skipped.
                i = k + 1;
                continue;
            }
        }
        ++i;
    }
    return peaks;
}

std::size_t layer_cluster_count(const std::vector<std::int64_t>& labels) {
    std::int64_t m = -1;
    for (std::int64_t l : labels) m = std::max(m, l);
    // Highest label plus one. Empty or all-negative labels give 0.
    return m < 0 ? 0 : static_cast<std::size_t>(m) + 1;
}

template <class T>
std::vector<BarcodeEntry<T>> min_cluster_size_barcode(const CondensedTree<T>& tree, std::size_t n,
                                                      std::size_t base_min_cluster_size) {
    std::vector<const CondensedRow<T>*> rows;
    std::size_t c_max = n;
    // Only rows whose child is a cluster (size above 1) count. Cluster ids start at n, and c_max
    // is the largest one seen.
    for (const auto& r : tree.rows)
        if (r.child_size > 1) {
            rows.push_back(&r);
            c_max = std::max(c_max, r.child);
        }
    std::vector<BarcodeEntry<T>> entries(c_max - n + 1,
                                         BarcodeEntry<T>{0.0, static_cast<T>(base_min_cluster_size), T(0)});
    entries[0].death = static_cast<T>(n);
    auto at = [&](std::size_t id) -> BarcodeEntry<T>& {
        QV_CHECK(id >= n && id - n < entries.size(), "barcode: cluster id out of range");
        return entries[id - n];
    };
    // Rows are read as sibling pairs from the back. A parent's birth reads its children's births,
    // so pairs further back must already have set them. With an odd row count, the first row is
    // left out.
    for (std::size_t left = rows.size(); left >= 2; left -= 2) {
        const CondensedRow<T>& r = *rows[left - 2];
        const CondensedRow<T>& s = *rows[left - 1];
        // A split at larger lambda weighs more: lambda 1 gives about 0.37, and lambda 10 about
        // 0.90.
        const double w = std::exp(-1.0 / static_cast<double>(r.lambda));
        // Once the minimum size passes the smaller sibling, the split no longer yields two
        // clusters; sizes 40 and 25 both die at 25.
        const T death = static_cast<T>(std::min(r.child_size, s.child_size));
        at(r.child).weight = w;
        at(s.child).weight = w;
        at(r.child).death = death;
        at(s.child).death = death;
        BarcodeEntry<T>& p = at(r.parent);
        // The parent is alive no earlier than its children die or are born, and NaN values lose.
        p.birth = max_nan_losing(max_nan_losing(max_nan_losing(p.birth, death), at(r.child).birth), at(s.child).birth);
    }
    return entries;
}

template <class T>
void persistence_profile(const std::vector<BarcodeEntry<T>>& barcode, std::vector<T>& sizes,
                         std::vector<double>& profile) {
    sizes.clear();
    for (const auto& e : barcode) {
        QV_CHECK(!std::isnan(e.birth), "persistence profile: NaN birth");
        sizes.push_back(e.birth);
    }
    // The distinct sorted birth sizes are the profile's positions. NaN births are refused first
    // because they would break the sort's ordering.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    profile.assign(sizes.size(), 0.0);
    // Index 0, the root, adds nothing, and entries with no lifetime are skipped.
    for (std::size_t i = 1; i < barcode.size(); ++i) {
        const auto& e = barcode[i];
        if (!(e.birth < e.death)) continue;
        // For example, birth 10, death 25 and weight 0.5 add 7.5 at every recorded size in [10,
        // 25).
        const double add = static_cast<double>(e.death - e.birth) * e.weight;
        // sizes ascend: the alive positions are one run.
        const auto first = std::lower_bound(sizes.begin(), sizes.end(), e.birth);
        const auto last = std::lower_bound(first, sizes.end(), e.death);
        for (auto it = first; it != last; ++it) profile[static_cast<std::size_t>(it - sizes.begin())] += add;
    }
}

template <class T>
std::vector<std::size_t> clusters_alive_at(const std::vector<BarcodeEntry<T>>& barcode, T s, std::size_t n) {
    std::vector<std::size_t> ids;
    for (std::size_t i = 0; i < barcode.size(); ++i)
        if (alive(barcode[i], s)) ids.push_back(n + i);
    return ids;
}

template <class T>
ClusterLayers<T> select_persistence_layers(const std::vector<LinkageRow<T>>& linkage, std::size_t n,
                                           std::size_t base_min_cluster_size, double min_similarity_threshold,
                                           std::size_t max_layers) {
    ClusterLayers<T> layers;
    const CondensedTree<T> base = condense_tree(linkage, n, base_min_cluster_size);
    {
        const std::vector<std::size_t> leaves = leaf_clusters(base);
        std::vector<std::int64_t> labels = cluster_labels_from_leaves(base, leaves, n);
        layers.strengths.push_back(cluster_membership_strengths(base, leaves, labels));
        layers.labels.push_back(std::move(labels));
        layers.scores.push_back(0.0);
    }
    // A tree with no cluster splits yields only the base layer.
    const bool splits =
        std::any_of(base.rows.begin(), base.rows.end(), [](const CondensedRow<T>& r) { return r.child_size > 1; });
    if (splits) {
        const std::vector<BarcodeEntry<T>> barcode = min_cluster_size_barcode(base, n, base_min_cluster_size);
        std::vector<T> sizes;
        std::vector<double> profile;
        persistence_profile(barcode, sizes, profile);
        const std::vector<std::size_t> peaks = find_peaks(profile);
        std::vector<std::pair<std::size_t, double>> pairs;
        for (std::size_t p : peaks) {
            QV_CHECK(!std::isnan(profile.at(p)), "persistence layers: NaN profile value at a peak");
            pairs.emplace_back(p, profile.at(p));
        }
        // The sort is stable, so equal profile values keep ascending size order.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        // max_layers counts the base layer, so 0 or 1 adds no layers.
        const std::size_t extra = max_layers == 0 ? 0 : max_layers - 1;
        std::vector<std::pair<std::size_t, double>> accepted;
        for (const auto& cand : pairs) {
            if (accepted.size() >= extra) break;
            const std::vector<std::size_t> a = clusters_alive_at(barcode, sizes[cand.first], n);
            bool ok = true;
            for (const auto& prev : accepted) {
                const std::vector<std::size_t> b = clusters_alive_at(barcode, sizes[prev.first], n);
                std::vector<std::size_t> common;
                std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
                const std::size_t uni = a.size() + b.size() - common.size();
                // Jaccard similarity of alive ids: 4 and 6 ids sharing 2 give 2 / 8 = 0.25. A
                // candidate above the threshold against any accepted layer is dropped, and a NaN
                // threshold drops each candidate compared with an accepted one.
                const double j = uni == 0 ? 0.0 : static_cast<double>(common.size()) / static_cast<double>(uni);
                if (!(j <= min_similarity_threshold)) {
                    ok = false;
                    break;
                }
            }
            if (ok) accepted.push_back(cand);
        }
        for (const auto& cand : accepted) {
            const std::vector<std::size_t> clusters = clusters_alive_at(barcode, sizes[cand.first], n);
            std::vector<std::int64_t> labels = cluster_labels_from_leaves(base, clusters, n);
            layers.strengths.push_back(cluster_membership_strengths(base, clusters, labels));
            layers.labels.push_back(std::move(labels));
            layers.scores.push_back(cand.second);
        }
    }
    std::vector<std::size_t> order(layers.labels.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::vector<std::size_t> counts(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) counts[i] = layer_cluster_count(layers.labels[i]);
    // Stable sort by falling cluster count, so ties keep the base layer first and the accepted
    // layers in their order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    ClusterLayers<T> out;
    for (std::size_t i : order) {
        out.labels.push_back(std::move(layers.labels[i]));
        out.strengths.push_back(std::move(layers.strengths[i]));
        out.scores.push_back(layers.scores[i]);
    }
    return out;
}

#define QV_INSTANTIATE(T)                                                                                         \
    template std::vector<BarcodeEntry<T>> min_cluster_size_barcode<T>(const CondensedTree<T>&, std::size_t,       \
                                                                      std::size_t);                               \
    template void persistence_profile<T>(const std::vector<BarcodeEntry<T>>&, std::vector<T>&,                    \
                                         std::vector<double>&);                                                   \
    template std::vector<std::size_t> clusters_alive_at<T>(const std::vector<BarcodeEntry<T>>&, T, std::size_t);  \
    template ClusterLayers<T> select_persistence_layers<T>(const std::vector<LinkageRow<T>>&, std::size_t,        \
                                                           std::size_t, double, std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::evoc
