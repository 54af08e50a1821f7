/*
 * Names and parses the centroid seeding choice.
 */
#include "cluster/kmeans_config.h"

#include "core/text.h"

namespace quorvex::cluster {

const char* kmeans_init_name(KMeansInit init) {
    // Every value other than Random is named KMeansParallel.
    return init == KMeansInit::Random ? "Random" : "KMeansParallel";
}

std::optional<KMeansInit> parse_kmeans_init(const std::string& s) {
    const std::string lower = core::ascii_lower(s);
    if (lower == "random") return KMeansInit::Random;
    // "plusplus" is accepted as a second spelling of KMeansParallel.
    if (lower == "parallel" || lower == "plusplus") return KMeansInit::KMeansParallel;
    return std::nullopt;
}

}  // namespace quorvex::cluster
