#include <cstdint>

extern "C" {

struct QSVersion {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t patch;
    std::uint32_t build;
};

__attribute__((visibility("default"))) QSVersion QS_getVersion() { return {2, 8, 15, 3}; }

}  // extern "C"
