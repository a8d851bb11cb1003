// The animation's frame list by photo count, speed and boomerang.
#include "guestsession/GifFrames.h"

#include <gtest/gtest.h>

using namespace tolva;
using Speed = EventSettings::GifPlaybackSpeed;

namespace {

// Each row holds the arguments for one call of GifFrames::sequence and the exact frames it must
// return, as photo index and duration.
struct Case {
    const char* name;
    int photos;
    Speed speed;
    bool boomerang;
    std::vector<GifFrame> expected;
};

// Writes out equal passes: three frames repeated 4 times give 12 entries. Zero times gives an
// empty list.
std::vector<GifFrame> repeat(const std::vector<GifFrame>& pass, int times) {
    std::vector<GifFrame> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), pass.begin(), pass.end());
    return out;
}

// Lets a row mix literal frames with the result of repeat(), in playing order.
std::vector<GifFrame> join(std::initializer_list<std::vector<GifFrame>> parts) {
    std::vector<GifFrame> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The base duration is 0.5 for slow, 0.25 for medium and 0.15 for fast. Four passes are followed
// by a closing frame of 0.1, so three photos forward give 4 x 3 + 1 = 13 frames. In a boomerang
// the turning photos hold twice the base, later passes start at the second photo because the first
// was just shown, and the last A before the closing frame gets half the base: 0.125 at medium.
TEST(GifFramesTest, SequencesByCountSpeedAndBoomerang) {
    const int A = 0, B = 1, C = 2;
    const Case cases[] = {
        {"three forward, medium", 3, Speed::medium, false,
         join({repeat({{A, 0.25}, {B, 0.25}, {C, 0.25}}, 4), {{C, 0.1}}})},
        {"three boomerang, medium", 3, Speed::medium, true,
         join({{{A, 0.25}, {B, 0.25}, {C, 0.5}, {B, 0.25}, {A, 0.5}},
               repeat({{B, 0.25}, {C, 0.5}, {B, 0.25}, {A, 0.5}}, 2),
               {{B, 0.25}, {C, 0.5}, {B, 0.25}, {A, 0.125}},
               {{A, 0.1}}})},
        {"two boomerang, slow", 2, Speed::slow, true,
         join({{{A, 0.5}, {B, 1.0}, {A, 1.0}}, repeat({{B, 1.0}, {A, 1.0}}, 2), {{B, 1.0}, {A, 0.25}}, {{A, 0.1}}})},
        {"two forward, fast", 2, Speed::fast, false, join({repeat({{A, 0.15}, {B, 0.15}}, 4), {{B, 0.1}}})},
        {"four boomerang, fast", 4, Speed::fast, true,
         join({{{A, 0.15}, {B, 0.15}, {C, 0.15}, {3, 0.3}, {C, 0.15}, {B, 0.15}, {A, 0.3}},
               repeat({{B, 0.15}, {C, 0.15}, {3, 0.3}, {C, 0.15}, {B, 0.15}, {A, 0.3}}, 2),
               {{B, 0.15}, {C, 0.15}, {3, 0.3}, {C, 0.15}, {B, 0.15}, {A, 0.075}},
               {{A, 0.1}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = GifFrames::sequence(c.photos, c.speed, c.boomerang);
        // The loop below indexes the expected list by the size of the result, so a difference in
        // length has to stop the test here.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].photo, c.expected[i].photo) << i;
            // Doubled and halved durations such as 0.3 and 0.075 may differ in the last bits, so
            // they are not compared exactly.
            EXPECT_DOUBLE_EQ(got[i].duration, c.expected[i].duration) << i;
        }
    }
    EXPECT_TRUE(GifFrames::sequence(0, Speed::medium, true).empty());
}

}  // namespace
