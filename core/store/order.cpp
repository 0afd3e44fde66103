#include "store/order.h"

#include <cmath>

namespace fm::store::order {

std::strong_ordering contact_suggestions(const ContactCandidate& a, const ContactCandidate& b) {
    if (auto c = total_order(b.score, a.score); c != 0) return c;
    if (auto c = b.last_contact <=> a.last_contact; c != 0) return c;
    return a.position <=> b.position;
}

void select_contact_suggestions(std::vector<ContactCandidate>& candidates, std::size_t limit) {
    const auto less = [](const ContactCandidate& a, const ContactCandidate& b) {
        return contact_suggestions(a, b) < 0;
    };
    if (limit == 0) {
        candidates.clear();
        return;
    }
    if (candidates.size() <= limit) {
        std::sort(candidates.begin(), candidates.end(), less);
        return;
    }
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(limit),
                     candidates.end(), less);
    candidates.resize(limit);
    std::sort(candidates.begin(), candidates.end(), less);
}

std::strong_ordering thread_members(const ThreadMember& a, const ThreadMember& b) {
    const auto key = [](const ThreadMember& m) -> std::int64_t {
        if (m.in_view_date) return *m.in_view_date;
        if (m.other_date) return *m.other_date;
        return 0;
    };
    if (auto c = key(b) <=> key(a); c != 0) return c;
    return b.message_id <=> a.message_id;
}

float weight_magnitude_of(const WeightEntry& e, const ModelParams& p) {
    const float a = std::fabs(e.z);
    if (p.lambda1 >= a) return 0.0f;
    const float d = (p.beta + std::sqrt(std::fmax(e.n, 0.0f))) / p.alpha + p.lambda2;
    if (!(std::isfinite(d) && d > 0.0f)) return 0.0f;
    return (a - p.lambda1) / d;
}

std::weak_ordering weight_magnitude(const WeightEntry& a, const WeightEntry& b,
                                    const ModelParams& p) {
    if (auto c = total_order(weight_magnitude_of(b, p), weight_magnitude_of(a, p)); c != 0)
        return c;
    return total_order(std::fabs(b.z), std::fabs(a.z));
}

}  // namespace fm::store::order
