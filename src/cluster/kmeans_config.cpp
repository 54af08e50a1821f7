#include "cluster/kmeans_config.h"

#include <cctype>

namespace quorvex::cluster {

const char* kmeans_init_name(KMeansInit init) {
    return init == KMeansInit::Random ? "Random" : "KMeansParallel";
}

std::optional<KMeansInit> parse_kmeans_init(const std::string& s) {
    std::string lower;
    lower.reserve(s.size());
    for (unsigned char ch : s) lower.push_back(static_cast<char>(std::tolower(ch)));
    if (lower == "random") return KMeansInit::Random;
    if (lower == "parallel" || lower == "plusplus") return KMeansInit::KMeansParallel;
    return std::nullopt;
}

}  // namespace quorvex::cluster
