#pragma once

// 4 x 4 matrices in double precision, column-major as the GL keeps them, for tests that work
// out where a drawing should land: products and the GL's translate, rotate and scale.

#include <array>
#include <cmath>
#include <numbers>

using mat4 = std::array<double, 16>;

constexpr mat4 identity_matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline mat4 operator*(const mat4& a, const mat4& b) {
    mat4 m{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k) m[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
    return m;
}

inline mat4 translation(double x, double y, double z) {
    mat4 m = identity_matrix;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

inline mat4 scaling(double x, double y, double z) {
    mat4 m = identity_matrix;
    m[0] = x;
    m[5] = y;
    m[10] = z;
    return m;
}

// Degrees about an axis of any length, as glRotate.
inline mat4 rotation(double degrees, double x, double y, double z) {
    const double n = std::sqrt(x * x + y * y + z * z);
    x /= n;
    y /= n;
    z /= n;
    const double a = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a), d = 1.0 - c;
    return {x * x * d + c,
            y * x * d + z * s,
            x * z * d - y * s,
            0,
            x * y * d - z * s,
            y * y * d + c,
            y * z * d + x * s,
            0,
            x * z * d + y * s,
            y * z * d - x * s,
            z * z * d + c,
            0,
            0,
            0,
            0,
            1};
}

struct point3 {
    double x, y, z;
};

inline point3 apply(const mat4& m, point3 p) {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
            m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}
