#pragma once

// How the picture of 480 lines maps onto a screen, a window or a frame of any size: the
// largest centred box that fits, outline widths in proportion to the picture's height, and
// text from a larger atlas once the picture is tall enough to show it. Two presentations: the
// 4:3 picture (the default), and the wide one, whose scenes are composed for 16:9.

// A rectangle in pixels, x and y from the top-left corner.
struct picture_box {
    int x = 0, y = 0;
    int width = 0, height = 0;
};

// The largest 4:3 box that fits in width x height, centred, its sides and offsets even so that
// the bars split evenly (and a video encoder takes the frame). At 640 x 480 the whole area.
picture_box viewport_box(int width, int height);

enum class presentation : unsigned char { standard, wide };

// The wide presentation's box: the whole area when its shape lies between 4:3 and 16:9, else
// the 16:9 (or 4:3) box that fits, centred, its sides and offsets even as above. The standard
// presentation's is viewport_box.
picture_box viewport_box_for(presentation p, int width, int height);

// The widest shape the wide presentation is composed for, and its narrowest.
constexpr float viewport_wide_aspect = 16.0f / 9.0f;
constexpr float viewport_standard_aspect = 4.0f / 3.0f;

// What the next frames are drawn for: the presentation and, for the wide one, its box's width
// over height (held to 4:3 to 16:9). The camera and the timeline read it; standard until set.
void viewport_set_presentation(presentation p, float aspect);
presentation viewport_presentation();
float viewport_aspect();

// The lines of the picture the scenes' widths are set for.
constexpr int viewport_base_lines = 480;

// The scenes set outline widths in pixels of the 480-line picture. So that an outline keeps its
// share of the picture at any size, glLineWidth is stood in for in every program that links
// this library (not in the browser build): each width is scaled by lines / 480 before it
// reaches the GL. 1 until set.
void viewport_set_lines(int picture_lines);
float viewport_line_scale();

// From this many picture lines on, the 512-pixel font atlas would be stretched several times:
// the same glyphs at 2048 pixels (make-font --size 2048) take its place.
constexpr int viewport_large_font_lines = 1080;
extern const char* const viewport_large_font_file;
