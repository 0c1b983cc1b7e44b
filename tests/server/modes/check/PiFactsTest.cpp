// What --check reads of the Pi, from a tree laid out as the Pi's /sys and /proc are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "modes/check/PiFacts.h"
#include "support/Capture.h"

using tiltor_driver::server::check::pi_facts;

namespace {

// `root` and `path` are joined without a separator, so `root` must end in a slash. The temporary
// stream closes at the end of its statement, which puts the content on disk before pi_facts reads
// it.
void put(const std::string& root, const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
    std::ofstream(root + path, std::ios::binary) << content;
}

// Device tree cells are four bytes, highest first: 100000 is 0x000186A0 and becomes 00 01 86 A0.
// The braces build the string from single characters, so the leading zero byte does not end it.
std::string cell(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

const std::string CLOCK = "sys/class/i2c-adapter/i2c-1/of_node/clock-frequency";
// Unlike its neighbours this is a directory prefix; the cases append the file name, so the last
// slash has to stay.
const std::string CPUFREQ = "sys/devices/system/cpu/cpu0/cpufreq/";
const std::string THROTTLED = "sys/devices/platform/soc/soc:firmware/get_throttled";
const std::string SWAPS = "proc/swaps";
// A swaps file holding just this header means no swap; one more line after it means swap is on.
const std::string SWAP_HEADER = "Filename\tType\tSize\tUsed\tPriority\n";

}  // namespace

TEST(PiFacts, EachFactIsSaidAndWhatSlowsTheMachineIsWarnedAboutWithItsFix) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool expanders;
        bool lock_memory;
        std::vector<std::string> said;  // the beginning of each line, in order
    };
    // A fact whose file is absent adds no line, so the empty tree expects none. The frequency
    // files are in kHz (600000 is said as 600 MHz), and get_throttled is hexadecimal: 40001 sets
    // bit 0, under-voltage now, and bit 18, throttling since boot.
    const std::vector<Case> cases = {
        {"nothing of a Pi", {}, true, false, {}},
        {"I2C at 100 kHz with expanders",
         {{CLOCK, cell(100000)}},
         true,
         false,
         {"warning: /dev/i2c-1 runs at 100 kHz: the expanders' coils, lamps and displays share "
          "it, and at 100 kHz a display fills it; add dtparam=i2c_arm_baudrate=400000"}},
        {"I2C at 400 kHz",
         {{CLOCK, cell(400000)}},
         true,
         false,
         {"pi: /dev/i2c-1 runs at 400 kHz"}},
        {"I2C at 100 kHz without expanders",
         {{CLOCK, cell(100000)}},
         false,
         false,
         {"pi: /dev/i2c-1 runs at 100 kHz"}},
        {"a governor that parks the Pi",
         {{CPUFREQ + "scaling_governor", "powersave\n"},
          {CPUFREQ + "scaling_min_freq", "600000\n"},
          {CPUFREQ + "scaling_max_freq", "600000\n"}},
         true,
         false,
         {"warning: CPU frequency governor powersave, 600-600 MHz: a Pi parked at its lowest "
          "clock makes every GPIO call ~2.5x slower"}},
        {"ondemand",
         {{CPUFREQ + "scaling_governor", "ondemand\n"}},
         true,
         false,
         {"pi: CPU frequency governor ondemand"}},
        {"under-voltage now, throttled since boot",
         {{THROTTLED, "40001\n"}},
         true,
         false,
         {"warning: the firmware reports under-voltage now",
          "warning: the firmware reports throttling since boot"}},
        {"a healthy supply",
         {{THROTTLED, "0\n"}},
         true,
         false,
         {"pi: the firmware reports no under-voltage and no throttling"}},
        {"swap without lock-memory",
         {{SWAPS, SWAP_HEADER + "/var/swap\tfile\t102396\t0\t-2\n"}},
         true,
         false,
         {"warning: swap is on and lock-memory is false"}},
        {"swap with lock-memory",
         {{SWAPS, SWAP_HEADER + "/var/swap\tfile\t102396\t0\t-2\n"}},
         true,
         true,
         {"pi: swap is on; lock-memory keeps"}},
        {"no swap", {{SWAPS, SWAP_HEADER}}, true, false, {"pi: no swap"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tiltor_test::TemporaryDirectory directory;
        const std::string root = directory.path() + "/";
        for (const auto& [path, content] : c.files) put(root, path, content);
        // Bus number 1 has to agree with the i2c-1 in CLOCK, or the clock file would not be the
        // one looked up.
        const auto lines = pi_facts(root, 1, c.expanders, c.lock_memory);
        // The loop indexes `said` by the position in `lines`, so unequal sizes must stop the test
        // here; this also catches a surplus line.
        ASSERT_EQ(lines.size(), c.said.size()) << testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            // Searching backwards from position 0 can match only at the start, so 0 means the line
            // begins with the expected text.
            EXPECT_EQ(lines[i].rfind(c.said[i], 0), 0u) << lines[i];
        }
    }
}
