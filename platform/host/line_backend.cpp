// The table of line kinds, the `none` backend, the factory that makes the backend a PC_COMn
// setting names, and the usage text's lines about the lines.
#include "platform/host/line_backend.h"

#include "platform/board/machine.h"

namespace vpc {

// ---- none -----------------------------------------------------------------------------------

namespace {

// A UART with nothing attached: no carrier, nothing arrives, what is sent is lost.
class NoneBackend final : public LineBackend {
public:
    using LineBackend::LineBackend;
    void start(const Hold&) override { note("nothing attached (none): carrier off"); }
    std::string describe() const override { return "none"; }

protected:
    size_t do_read(RxByte*, size_t) override { return 0; }
    void do_write(const uint8_t*, size_t) override {}
    ModemLines do_lines() override { return {}; }
    void do_finish(uint64_t) override {}
};

std::vector<LineKind>& kinds() {
    static std::vector<LineKind> all = {tcp_line_kind(), listen_line_kind(), exec_line_kind(),
                                        pty_line_kind(), tty_line_kind(),    replay_line_kind(),
                                        none_line_kind()};
    return all;
}

} // namespace

const LineKind& none_line_kind() {
    static const LineKind kind = {
        .name = "none",
        .synopsis = "none",
        .example = "none",
        .example_what = "a UART with nothing attached",
        .make = [](const LineSpec&, const LineContext& ctx) -> std::unique_ptr<LineBackend> {
            return std::make_unique<NoneBackend>(ctx);
        },
    };
    return kind;
}

// ---- the table --------------------------------------------------------------------------------

const std::vector<LineKind>& line_kinds() {
    return kinds();
}

const LineKind* find_line_kind(const std::string& name) {
    for (const LineKind& k : kinds())
        if (k.name == name) return &k;
    return nullptr;
}

void add_line_kind(const LineKind& kind) {
    for (LineKind& k : kinds()) {
        if (k.name == kind.name) {
            k = kind;
            return;
        }
    }
    kinds().push_back(kind);
}

void throw_unparsed_line(const LineSpec& spec, const LineContext& ctx) {
    throw BootError(ctx.name + ": the setting '" + spec.text + "' was not parsed for the " +
                    spec.backend + " backend");
}

std::unique_ptr<LineBackend> make_line_backend(const LineSpec& spec, const LineContext& ctx) {
    const LineKind* kind = find_line_kind(spec.backend);
    if (!kind || !kind->make)
        throw BootError(ctx.name + ": unknown line backend '" + spec.backend + "'");
    std::unique_ptr<LineBackend> b = kind->make(spec, ctx);
    if (!spec.log_file.empty())
        b->open_wire_log(spec.log_file, spec.text.empty() ? spec.backend : spec.text);
    return b;
}

std::string line_usage_text(int indent) {
    // The examples one column further in than the description, each with what it does.
    const std::string in(static_cast<size_t>(indent), ' ');
    std::string s;
    for (const LineKind& k : kinds()) {
        if (!k.listed || k.example.empty()) continue;
        const size_t pad = k.example.size() < 12 ? 14 - k.example.size() : 2;
        s += in + "  PC_COM1=" + k.example + std::string(pad, ' ') + k.example_what + "\n";
    }
    // The options, as many to a line as fit in 92 columns.
    std::string line = in + "options after commas:";
    for (std::string o : line_option_usages()) {
        // A backend's own option: "(tcp:) ,reconnect".
        o = o.starts_with('(') ? o.insert(o.find(' ') + 1, ",") : "," + o;
        if (line.size() + 1 + o.size() > 92) {
            s += line + "\n";
            line = in + " ";
        }
        line += " " + o;
    }
    s += line + "\n";
    s += in + "  PC_COM1=listen:7000,log=wire.log  the wire traffic both ways, with times\n";
    return s;
}

} // namespace vpc
