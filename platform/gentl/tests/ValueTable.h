#pragma once

#include <gtest/gtest.h>

#include <cstddef>

// One row of a value test: a header's constant beside the number that the documented table gives it.
struct ValueRow {
    const char* name;
    long header;
    long expected;
};

#define KZ_VALUE_ROW(name, value) {#name, name, value}

template <size_t N>
void expectValues(const ValueRow (&rows)[N]) {
    for (const ValueRow& row : rows)
        EXPECT_EQ(row.header, row.expected) << row.name;
}
