// The SoC's registers through a file standing in for the gpiomem device: a write lands in the
// set and clear registers only, with only the bits given; a read is the level register.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "gpio/gpiod/MappedGpio.h"
#include "support/Capture.h"

using namespace tiltor_driver::gpio::gpiod;

namespace {

std::vector<uint32_t> words_of(const std::string& path, size_t size) {
    std::vector<uint32_t> words(size / 4);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(words.data()), size);
    return words;
}

}  // namespace

TEST(MappedGpio, EachSocHasItsOwnRegistersAndAnUnknownOneNone) {
    struct Case {
        const char* compatible;
        const char* soc;  // null: none
    };
    for (const Case& c :
         {Case{"raspberrypi,4-model-b brcm,bcm2711", "BCM2711"},
          Case{"raspberrypi,3-model-b brcm,bcm2837", "BCM2835"},
          Case{"raspberrypi,model-zero-w brcm,bcm2835", "BCM2835"},
          Case{"raspberrypi,5-model-b brcm,bcm2712", "RP1"},
          Case{"pine64,pine64-plus allwinner,sun50i-a64", nullptr}, Case{"", nullptr}}) {
        SCOPED_TRACE(c.compatible);
        const GpioRegisters* found = registers_of(c.compatible);
        if (!c.soc) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->soc, c.soc);
        }
    }
    EXPECT_STREQ(registers_of("brcm,bcm2712")->device, "/dev/gpiomem0");
    EXPECT_STREQ(registers_of("brcm,bcm2711")->device, "/dev/gpiomem");
}

// Where each SoC has its registers, as the kernel's drivers use them: the BCM2835's GPSET0,
// GPCLR0 and GPLEV0; the RP1's SYS_RIO0 output set and clear aliases and its input register
// (RIO + 0x08), whose writes are posted and must be flushed by a read before the settle.
TEST(MappedGpio, TheRegistersAreWhereTheKernelsDriversHaveThem) {
    struct Case {
        const char* compatible;
        size_t set, clear, level;
        bool posted;
    };
    for (const Case& c : {Case{"brcm,bcm2711", 0x1C, 0x28, 0x34, false},
                          Case{"brcm,bcm2835", 0x1C, 0x28, 0x34, false},
                          Case{"brcm,bcm2712", 0x12000, 0x13000, 0x10008, true}}) {
        SCOPED_TRACE(c.compatible);
        const GpioRegisters& found = *registers_of(c.compatible);
        EXPECT_EQ(found.set, c.set);
        EXPECT_EQ(found.clear, c.clear);
        EXPECT_EQ(found.level, c.level);
        EXPECT_EQ(found.posted, c.posted);
    }
}

// Everything a stray write could do on a machine with coils: only the set and clear registers
// change, only with the lines given; a line not given is refused before anything is written.
TEST(MappedGpio, WritesLandInTheSetAndClearRegistersOnlyWithTheLinesGiven) {
    tiltor_test::TemporaryDirectory directory;
    for (const char* compatible : {"brcm,bcm2711", "brcm,bcm2712"}) {
        SCOPED_TRACE(compatible);
        const GpioRegisters& layout = *registers_of(compatible);
        std::vector<uint32_t> before(layout.size / 4);
        for (size_t i = 0; i < before.size(); ++i)
            before[i] = 0x5A5A0000u + static_cast<uint32_t>(i);
        const std::string path = directory.path() + "/gpiomem";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(before.data()), static_cast<long>(layout.size));

        const uint32_t select = (1u << 17) | (1u << 18) | (1u << 27);
        std::string why;
        auto gpio = MappedGpio::map(path, layout, select, why);
        ASSERT_TRUE(gpio) << why;
        EXPECT_EQ(gpio->levels(), before[layout.level / 4]);
        gpio->drive(select, 1u << 18);                                  // 18 high, 17 and 27 low
        EXPECT_THROW(gpio->drive(1u << 5, 1u << 5), std::logic_error);  // a coil's line
        gpio.reset();

        std::vector<uint32_t> expected = before;
        expected[layout.set / 4] = 1u << 18;
        expected[layout.clear / 4] = (1u << 17) | (1u << 27);
        EXPECT_EQ(words_of(path, layout.size), expected);
    }
}

TEST(MappedGpio, AMissingDeviceIsNamed) {
    std::string why;
    EXPECT_EQ(MappedGpio::map("/nonexistent/gpiomem", *registers_of("brcm,bcm2711"), 1, why),
              nullptr);
    EXPECT_NE(why.find("cannot open /nonexistent/gpiomem"), std::string::npos) << why;
}
