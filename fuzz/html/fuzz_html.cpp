// Feeds arbitrary bytes to the HTML tokenizer and tree builder: as a document,
// as a fragment in a context the first byte picks, split into two buffers at
// a point the second byte picks, and through a token sink that switches
// tokenizer states and pauses; then serialises and parses the result again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "html/parser.h"
#include "html/serializer.h"

namespace {

using namespace fm::html;

class SwitchingSink : public TokenSink {
  public:
    explicit SwitchingSink(std::uint8_t seed) : seed_(seed) {}
    SinkAnswer process_token(Token& t) override {
        if (t.kind != TokenKind::Tag || t.tag->kind != TagKind::Start) return SinkAnswer::Continue;
        switch ((seed_ + t.tag->name.size()) % 7) {
            case 0:
                return SinkAnswer::Rcdata;
            case 1:
                return SinkAnswer::Rawtext;
            case 2:
                return SinkAnswer::ScriptData;
            case 3:
                return SinkAnswer::Pause;
            default:
                return SinkAnswer::Continue;
        }
    }
    bool adjusted_current_node_is_foreign() override { return seed_ & 1; }

  private:
    std::uint8_t seed_;
};

constexpr std::string_view kContexts[] = {
    "div",   "td",    "tr",        "table",   "select",  "template",          "textarea",
    "title", "style", "plaintext", "svg svg", "math mi", "svg foreignObject", "colgroup",
    "html",  "body"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    const std::size_t cut = data[1] % (size - 1);
    const std::string_view html(reinterpret_cast<const char*>(data + 2), size - 2);

    const Dom doc = parse_document(html);
    const std::string out = serialize_children(doc, doc.root());
    (void)parse_document(out);
    (void)html5lib_tree(doc, doc.root());

    const Dom frag = parse_fragment(kContexts[pick % std::size(kContexts)], html);
    (void)serialize_children(frag, fragment_root(frag));

    Dom split;
    TreeBuilder builder(split);
    Tokenizer tok(builder);
    BufferQueue q;
    q.push_back(html.substr(0, cut));
    tok.feed(q);
    q.push_back(html.substr(cut));
    tok.end(q);

    SwitchingSink sink(pick);
    Tokenizer raw(sink);
    BufferQueue rq;
    rq.push_back(html);
    for (int i = 0; i < 100000 && raw.end(rq) == FeedResult::Paused; ++i) {
    }
    return 0;
}
