#pragma once

// A closed range of doubles.
struct CVNRange {
    double min = 0;
    double max = 0;

    double length() const { return max - min; }
    bool operator==(const CVNRange&) const = default;
};
