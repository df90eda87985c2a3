// The output buffer: bounded appends at position, redirection, clearing.
#include "wgserver/host/output.h"

#include <gtest/gtest.h>

#include <string>

namespace wg {
namespace {

TEST(OutputBuffer, AppendsAndClears) {
    OutputBuffer out;
    EXPECT_EQ(out.append("abc"), OutputBuffer::Appended::Whole);
    EXPECT_EQ(out.append("de"), OutputBuffer::Appended::Whole);
    EXPECT_EQ(out.text(), "abcde");
    // position rests on the terminating NUL, so the next append overwrites it and the pieces join
    // without a gap.
    EXPECT_EQ(*out.pointers()->position, '\0');
    out.clear();
    EXPECT_EQ(out.text(), "");
}

TEST(OutputBuffer, RedirectedBufferIsBoundedByEnd) {
    OutputBuffer out;
    char mine[8];
    char guard[4] = {'G', 'G', 'G', 'G'};
    HostOutputPointers* p = out.pointers();
    p->start = mine;
    p->position = mine;
    p->end = mine + sizeof mine;
    // mine is uninitialised, so the buffer is cleared once the pointers lead there, before text is
    // appended or read.
    out.clear();
    EXPECT_EQ(out.append("0123456789"), OutputBuffer::Appended::Cut);
    EXPECT_EQ(out.text(), "0123456");  // seven and the NUL
    EXPECT_EQ(mine[7], '\0');
    // position is now at mine[7], still before end, so this counts as Cut with nothing stored and
    // not as Refused.
    EXPECT_EQ(out.append("x"), OutputBuffer::Appended::Cut);
    EXPECT_EQ(std::string(guard, 4), "GGGG");
    // out is declared before mine and outlives it, so reset also takes the pointers off a local
    // array about to go.
    out.reset();
    EXPECT_EQ(out.pointers()->end - out.pointers()->start, static_cast<std::ptrdiff_t>(HOST_OUTPUT_SIZE));
}

TEST(OutputBuffer, UnusablePointersAreRefused) {
    OutputBuffer out;
    char mine[4] = {};
    HostOutputPointers* p = out.pointers();
    p->start = mine;
    p->end = mine + sizeof mine;
    p->position = mine + sizeof mine;  // at end: not even a NUL fits
    EXPECT_EQ(out.append("x"), OutputBuffer::Appended::Refused);
    p->position = nullptr;
    EXPECT_EQ(out.append("x"), OutputBuffer::Appended::Refused);
    // With a null position the text must read as empty without following the pointer.
    EXPECT_EQ(out.text(), "");
}

TEST(OutputBuffer, TheWholeOwnBufferFillsToOneBeforeEnd) {
    OutputBuffer out;
    // These characters and their NUL fill the buffer exactly; one more is Cut and leaves the
    // length as it was.
    EXPECT_EQ(out.append(std::string(HOST_OUTPUT_SIZE - 1, 'a')), OutputBuffer::Appended::Whole);
    EXPECT_EQ(out.append("b"), OutputBuffer::Appended::Cut);
    EXPECT_EQ(out.text().size(), HOST_OUTPUT_SIZE - 1);
}

}  // namespace
}  // namespace wg
