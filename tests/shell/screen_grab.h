#pragma once

// What a grabbed screen shows: where the picture lies and how sharp its edges are.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/png.h"

struct grab_rect {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
};

inline int grab_level(const png_pixels& img, int x, int y) {
    const unsigned char* p = img.data.data() + (static_cast<std::size_t>(y) * img.width + x) *
                                                   static_cast<std::size_t>(img.channels);
    return std::max({p[0], p[1], p[2]});
}

// The smallest rectangle holding every pixel brighter than black; empty when there is none.
inline grab_rect grab_lit_bounds(const png_pixels& img) {
    grab_rect r{img.width, img.height, 0, 0};
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (grab_level(img, x, y) > 0) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x + 1);
                r.bottom = std::max(r.bottom, y + 1);
            }
    return r;
}

// The widths of the picture's strong edges along every third row of rect: each run of pixels
// that rises (or falls) by 100 levels or more of the grey value is one edge, and its width is
// one plus the number of its pixels more than a tenth of the step away from both ends. A hard
// edge is 1 wide, an antialiased one 2; a picture scaled up by 2.25 has edges of 3 or 4.
inline std::vector<int> grab_edge_widths(const png_pixels& img, grab_rect rect) {
    std::vector<int> widths;
    std::vector<int> row(static_cast<std::size_t>(rect.right - rect.left));
    for (int y = rect.top; y < rect.bottom; y += 3) {
        for (int x = rect.left; x < rect.right; ++x) {
            const unsigned char* p =
                img.data.data() + (static_cast<std::size_t>(y) * img.width + x) * img.channels;
            row[x - rect.left] = (p[0] + p[1] + p[2]) / 3;
        }
        const int n = static_cast<int>(row.size()) - 1; // steps
        auto direction = [&](int i) {
            const int d = row[i + 1] - row[i];
            return d > 1 ? 1 : d < -1 ? -1 : 0;
        };
        for (int i = 0; i < n;) {
            const int dir = direction(i);
            if (!dir) {
                ++i;
                continue;
            }
            int j = i;
            while (j + 1 < n && direction(j + 1) == dir) ++j;
            const int lo = std::min(row[i], row[j + 1]), hi = std::max(row[i], row[j + 1]);
            if (const int rise = hi - lo; rise >= 100) {
                int between = 0;
                for (int k = i; k <= j + 1; ++k)
                    if (row[k] * 10 > lo * 10 + rise && row[k] * 10 < hi * 10 - rise) ++between;
                widths.push_back(between + 1);
            }
            i = j + 1;
        }
    }
    return widths;
}

// The median width of the edges up to 6 pixels wide: outlines, shards and letters. Wider runs
// are the soft gradients of the photographs, as soft at any size.
inline int grab_crisp_median(const std::vector<int>& widths) {
    std::vector<int> crisp;
    for (int w : widths)
        if (w <= 6) crisp.push_back(w);
    if (crisp.empty()) return 0;
    std::nth_element(crisp.begin(), crisp.begin() + crisp.size() / 2, crisp.end());
    return crisp[crisp.size() / 2];
}
