// Where the picture goes on a screen of any shape, in each presentation.

#include <gtest/gtest.h>

#include "gfx/viewport.h"

namespace {

struct box_case {
    int width, height;
    presentation p;
    picture_box want;
};

constexpr box_case box_cases[] = {
    // The 4:3 presentation: the largest centred 4:3 box.
    {1920, 1080, presentation::standard, {240, 0, 1440, 1080}},
    {640, 480, presentation::standard, {0, 0, 640, 480}},
    // The wide one fills every shape from 4:3 to 16:9 whole...
    {1920, 1080, presentation::wide, {0, 0, 1920, 1080}},
    {1000, 600, presentation::wide, {0, 0, 1000, 600}},
    {1440, 1080, presentation::wide, {0, 0, 1440, 1080}},
    {1001, 601, presentation::wide, {0, 0, 1001, 601}},
    // ...and is a centred box beyond: 16:9 on a wider screen, 4:3 on a taller one.
    {1600, 600, presentation::wide, {266, 0, 1066, 600}},
    {2560, 1080, presentation::wide, {320, 0, 1920, 1080}},
    {1280, 1024, presentation::wide, {0, 32, 1280, 960}},
    {600, 900, presentation::wide, {0, 224, 600, 450}},
};

TEST(ViewportBox, each_presentation_takes_the_widest_shape_that_fits) {
    for (const box_case& c : box_cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height
                                        << (c.p == presentation::wide ? " wide" : " 4:3"));
        const picture_box b = viewport_box_for(c.p, c.width, c.height);
        EXPECT_EQ(b.x, c.want.x);
        EXPECT_EQ(b.y, c.want.y);
        EXPECT_EQ(b.width, c.want.width);
        EXPECT_EQ(b.height, c.want.height);
        if (c.p == presentation::standard) {
            const picture_box s = viewport_box(c.width, c.height);
            EXPECT_EQ(s.width, b.width);
            EXPECT_EQ(s.x, b.x);
        }
    }
}

// The camera sees what the box shows: the wide presentation its shape, held to 4:3 to 16:9; the
// standard one 4:3 whatever it is told.
TEST(ViewportBox, the_presentation_keeps_its_shape_within_its_range) {
    const struct {
        presentation p;
        float told, want;
    } cases[] = {
        {presentation::wide, 16.0f / 9.0f, 16.0f / 9.0f},
        {presentation::wide, 1.6f, 1.6f},
        {presentation::wide, 2.4f, 16.0f / 9.0f},
        {presentation::wide, 1.0f, 4.0f / 3.0f},
        {presentation::standard, 16.0f / 9.0f, 4.0f / 3.0f},
    };
    for (const auto& c : cases) {
        viewport_set_presentation(c.p, c.told);
        EXPECT_EQ(viewport_presentation(), c.p);
        EXPECT_FLOAT_EQ(viewport_aspect(), c.want) << c.told;
    }
    viewport_set_presentation(presentation::standard, 0.0f);
}

} // namespace
