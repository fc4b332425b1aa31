#pragma once

// Schedule internals of the timeline, published only for its tests.

// One step of the gallery: the positions it covers, the animal in front and the picture
// behind, where the shards sit and where the name goes.
struct gallery_step {
    unsigned first;
    unsigned last;
    int name_index;
    int back_picture;
    float figure_x;
    float figure_y;
    float text_x;
    float text_y;
};

// The step holding the current song position (one read per step tried), or null.
const gallery_step* gallery_find_step();
