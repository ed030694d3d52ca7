#include "platform/host/environment.h"

#include "platform/host/settings.h"
extern char** environ;

namespace vpc {

bool config_from_environment(MachineConfig& cfg, std::string& error) {
    return settings_from_environment(cfg, error);
}

std::vector<std::string> unknown_settings() {
    const std::vector<std::string> names = setting_names();
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string item = *e;
        if (item.rfind("PC_", 0) != 0) continue;
        const std::string name = item.substr(0, item.find('='));
        bool known = false;
        for (const std::string& k : names)
            known = known || name == k;
        if (known) continue;
        std::string list;
        for (const std::string& k : names)
            list += (list.empty() ? "" : ", ") + k;
        out.push_back(name + " is not a setting of the machine and is ignored; the settings are " +
                      list + " (--help says what each takes)");
    }
    return out;
}

} // namespace vpc
