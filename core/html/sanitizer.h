// An allow-list HTML cleaner: parses markup as a fragment, removes every
// element, attribute and URL its configuration does not allow, and writes the
// rest back with the fragment serializer.
//
// A Sanitizer is immutable once created: any number of threads may clean with
// one. Cleaning is linear in the tree and never recurses, so hostile nesting
// depth costs nothing extra.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/keyed_hash.h"
#include "html/dom.h"

namespace fm::html {

// What an attribute filter decides for one attribute that passed the lists.
struct AttributeAction {
    enum class Kind : std::uint8_t { Keep, Replace, Drop };
    Kind kind = Kind::Keep;
    std::string value;  // the new value, for Replace

    static AttributeAction keep() { return {}; }
    static AttributeAction drop() { return {Kind::Drop, {}}; }
    static AttributeAction replace(std::string value) { return {Kind::Replace, std::move(value)}; }
    friend bool operator==(const AttributeAction&, const AttributeAction&) = default;
};

// Called with the element's and the attribute's lower-case local names. A
// plain function: the filter must be pure, as any thread may call it.
using AttributeFilter = AttributeAction (*)(std::string_view element, std::string_view attribute,
                                            std::string_view value);

struct TagNames {
    std::string tag;
    std::vector<std::string> names;
};

// Names are compared exactly, as the parser produced them (lower case).
// Comments are always removed.
struct SanitizerConfig {
    // Elements kept; any other element is replaced by its children.
    std::vector<std::string> allowed_tags;
    // Elements removed together with everything inside them.
    std::vector<std::string> content_removed_tags;
    // Attributes kept on every allowed element.
    std::vector<std::string> generic_attributes;
    // Attributes kept on one element.
    std::vector<TagNames> tag_attributes;
    // Schemes an href or src must have once parsed as a URL without a base;
    // a value that does not parse that way (a relative reference) goes too.
    std::vector<std::string> url_schemes;
    // Given as rel to every a element.
    std::optional<std::string> link_rel;
    // Per element, the class names its class attribute keeps. A class on an
    // element of this list survives the attribute lists and is reduced here.
    std::vector<TagNames> allowed_classes;
    // Runs last on each attribute that passed everything above.
    AttributeFilter attribute_filter = nullptr;
    // Attributes whose values repeat within a document (the style of every
    // cell of a mail template): during one clean, the filter's answer for an
    // element, attribute and value is computed once.
    std::vector<std::string> cached_filter_attributes;
};

class Sanitizer {
  public:
    // Refuses (InvalidArgument) a configuration that contradicts itself: a
    // tag both allowed and content-removed, a content-removed tag with
    // attributes of its own, class generic beside a class allow-list, or rel
    // allowed on a while link_rel is set.
    static Expected<Sanitizer> create(SanitizerConfig config);

    const SanitizerConfig& config() const { return config_; }

    // Cleans the children of container (an element, or a template's
    // contents) in place.
    void clean(Dom& dom, std::uint32_t container) const;

    // Parses html as the content of a div (scripting off), cleans it and
    // serialises what is left.
    std::string clean_fragment(std::string_view html) const;

  private:
    struct TagRule {
        bool allowed = false;
        bool content_removed = false;
        std::vector<std::string> attributes;  // generic and per-tag
        std::vector<std::string> classes;     // the class allow-list of the tag
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };

    // The filter's answers during one clean, keyed by element, attribute
    // and value joined with NUL. The values come from the message, so the
    // table hashes under the process's secret key: values chosen to collide
    // under an unkeyed hash would make every lookup walk one long bucket.
    struct FilterCache {
        std::unordered_map<std::string, AttributeAction, KeyedHash, std::equal_to<>> answers;
        std::string key;
    };

    explicit Sanitizer(SanitizerConfig config);
    const TagRule* rule(std::string_view tag) const;
    AttributeAction filter(std::string_view tag, const Attribute& attribute,
                           FilterCache& cache) const;
    void clean_element(Dom& dom, std::uint32_t element, const TagRule& rule,
                       FilterCache& cache) const;
    bool url_allowed(std::string_view value) const;

    SanitizerConfig config_;
    std::unordered_map<std::string, TagRule, NameHash, std::equal_to<>> rules_;
};

}  // namespace fm::html
