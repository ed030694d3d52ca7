// The `none` backend, the backends a test program adds, and the factory that makes the
// backend a PC_COMn setting names.
#include "platform/host/line_backend.h"

#include <map>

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

std::map<std::string, LineBackendMaker>& added_backends() {
    static std::map<std::string, LineBackendMaker> makers;
    return makers;
}

} // namespace

void add_line_backend(const std::string& name, LineBackendMaker make) {
    added_backends()[name] = make;
}

LineBackendMaker added_line_backend(const std::string& name) {
    const auto it = added_backends().find(name);
    return it == added_backends().end() ? nullptr : it->second;
}

std::unique_ptr<LineBackend> make_line_backend(const LineSpec& spec, const LineContext& ctx) {
    std::unique_ptr<LineBackend> b;
    if (spec.backend == "tcp")
        b = make_tcp_backend(spec, ctx);
    else if (spec.backend == "listen")
        b = make_listen_backend(spec, ctx);
    else if (spec.backend == "exec")
        b = make_exec_backend(spec, ctx);
    else if (spec.backend == "pty")
        b = make_pty_backend(spec, ctx);
    else if (spec.backend == "tty")
        b = make_tty_backend(spec, ctx);
    else if (spec.backend == "none")
        b = std::make_unique<NoneBackend>(ctx);
    else if (const LineBackendMaker make = added_line_backend(spec.backend))
        b = make(spec, ctx);
    else
        throw BootError(ctx.name + ": unknown line backend '" + spec.backend + "'");
    if (!spec.log_file.empty())
        b->open_wire_log(spec.log_file, spec.text.empty() ? spec.backend : spec.text);
    return b;
}

} // namespace vpc
