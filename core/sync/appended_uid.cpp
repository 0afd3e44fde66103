#include "sync/appended_uid.h"

namespace fm::sync {

AppendedUid appended_uid(const AppendResult& reported, std::uint32_t expected_uid_validity) {
    AppendedUid out;
    out.uid = reported.uid.value_or(0);
    out.trusted = reported.uid.has_value() && reported.uid_validity.has_value() &&
                  *reported.uid_validity == expected_uid_validity;
    return out;
}

}  // namespace fm::sync
