// The journal's file format read back: whole journals, a torn tail cut at the
// last whole entry, damage in the middle named by its entry, a newer format,
// and a writer that meets a full disk.
#include "wgserver/journal/journal_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "wgserver/journal/checksums.h"
#include "wgserver/journal/outputs.h"

namespace wg::journal {
namespace {

namespace fs = std::filesystem;

Entry numbered(int n, std::string line) {
    Entry entry;
    entry.add_number("n", n);
    entry.add("k", "type");
    entry.add("l", line);
    return entry;
}

std::string journal_of(int count) {
    std::string bytes = file_header();
    for (int i = 1; i <= count; ++i) bytes += frame(numbered(i, "bid " + std::to_string(100 + i)));
    return bytes;
}

TEST(JournalFormat, ChecksumsMatchKnownValues) {
    EXPECT_EQ(crc32c("123456789"), 0xE3069283u);
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

TEST(JournalFormat, WholeJournalReadsBackEveryFieldInOrder) {
    Entry entry;
    entry.add("k", "type");
    entry.add("l", std::string("a\0b\r\n\xff", 6));
    entry.add("empty", "");
    const JournalRead read = parse_journal(file_header() + frame(entry) + frame(numbered(2, "x")));
    ASSERT_TRUE(read.error.empty()) << read.error;
    EXPECT_FALSE(read.torn());
    ASSERT_EQ(read.entries.size(), 2u);
    ASSERT_EQ(read.entries[0].fields.size(), 3u);
    EXPECT_EQ(read.entries[0].text("l"), std::string("a\0b\r\n\xff", 6));
    EXPECT_EQ(read.entries[1].number("n"), 2);
}

// A write cut anywhere inside the last frame (or a few frames written whole
// and the rest missing) is a torn tail: the journal ends at the last whole entry.
TEST(JournalFormat, TornTailEndsAtTheLastWholeEntry) {
    const std::string whole = journal_of(5);
    const std::string four = journal_of(4);
    for (std::size_t cut = four.size() + 1; cut < whole.size(); ++cut) {
        const JournalRead read = parse_journal(std::string_view(whole).substr(0, cut));
        ASSERT_TRUE(read.error.empty()) << "cut at " << cut << ": " << read.error;
        EXPECT_TRUE(read.torn());
        EXPECT_EQ(read.entries.size(), 4u);
        EXPECT_EQ(read.whole_size, four.size());
    }
    // Zeros a file system left past the end of the last write read the same.
    const JournalRead zeros = parse_journal(whole + std::string(300, '\0'));
    EXPECT_TRUE(zeros.error.empty());
    EXPECT_EQ(zeros.entries.size(), 5u);
    EXPECT_TRUE(zeros.torn());
}

// Any byte of an entry with whole entries after it changed: the read stops
// with that entry's number, never skipping it.
TEST(JournalFormat, DamageInTheMiddleNamesTheEntry) {
    const std::string whole = journal_of(6);
    const std::size_t third = journal_of(2).size(), fourth = journal_of(3).size();
    for (std::size_t at = third; at < fourth; ++at) {
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        const JournalRead read = parse_journal(bytes);
        ASSERT_FALSE(read.error.empty()) << "byte " << at;
        EXPECT_EQ(read.bad_entry, 3u) << read.error;
        EXPECT_NE(read.error.find("entry 3"), std::string::npos) << read.error;
    }
}

TEST(JournalFormat, ForeignOrNewerFilesAreRefused) {
    EXPECT_NE(parse_journal("hello\n").error.find("not a journal"), std::string::npos);
    std::string newer = journal_of(1);
    newer.replace(FILE_MAGIC.size(), 1, "2");
    const JournalRead read = parse_journal(newer);
    EXPECT_NE(read.error.find("version \"2\""), std::string::npos) << read.error;
    EXPECT_TRUE(read.entries.empty());
}

class JournalWriterTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("journal_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(JournalWriterTest, CommitsAppendAndATornTailIsCutOnReopen) {
    std::string error;
    const fs::path file = dir_ / "000001.journal";
    auto writer = JournalWriter::create(file, error);
    ASSERT_TRUE(writer) << error;
    EXPECT_FALSE(JournalWriter::create(file, error));  // never over an existing journal
    writer->add(numbered(1, "a"));
    writer->add(numbered(2, "b"));
    ASSERT_TRUE(writer->commit(true, error)) << error;
    writer.reset();
    {
        std::ofstream torn(file, std::ios::binary | std::ios::app);
        torn << frame(numbered(3, "c")).substr(0, 7);
    }
    JournalRead read = read_journal(file);
    ASSERT_TRUE(read.torn());
    writer = JournalWriter::append_to(file, read.whole_size, error);
    ASSERT_TRUE(writer) << error;
    writer->add(numbered(3, "c"));
    ASSERT_TRUE(writer->commit(false, error)) << error;
    read = read_journal(file);
    EXPECT_FALSE(read.torn());
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[2].text("l"), "c");
}

// A file size limit stands in for a full disk: the commit fails, the file
// keeps only whole entries, and the entries wait for the next commit.
TEST_F(JournalWriterTest, AFailedCommitLeavesWholeEntriesAndKeepsThePending) {
    std::string error;
    const fs::path file = dir_ / "000001.journal";
    auto writer = JournalWriter::create(file, error);
    ASSERT_TRUE(writer) << error;
    writer->add(numbered(1, "a"));
    ASSERT_TRUE(writer->commit(true, error));
    const uint64_t before = writer->size();
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = before + 20;
    ::setrlimit(RLIMIT_FSIZE, &small);
    writer->add(numbered(2, std::string(200, 'x')));
    EXPECT_FALSE(writer->commit(true, error));
    EXPECT_FALSE(writer->reserve(error) && fs::file_size(file) > before);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(file), before);
    EXPECT_TRUE(writer->pending());
    ASSERT_TRUE(writer->commit(true, error)) << error;
    const JournalRead read = read_journal(file);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_FALSE(read.torn());
}

// A bid heard by a room of 1,000 is one group: a few bytes past its text.
TEST(JournalOutputs, ABroadcastToAThousandIsOneSmallGroup) {
    OutputCapture capture(nullptr);
    capture.text(17, "Your bid of 120 is the high bid.\r");
    for (int16_t channel = 0; channel < 1000; ++channel)
        if (channel != 500) capture.text(channel, "Ann bids 120 for the Oak Chair.\r");
    capture.console("Gavelry", "sold");
    const std::vector<Output> outputs = capture.take();
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(channels_text(outputs[1]), "0-499,501-999");
    const std::string encoded = encode_outputs(outputs);
    EXPECT_LT(encoded.size(), 120u);
    EXPECT_EQ(decode_outputs(encoded), outputs);
    EXPECT_FALSE(decode_outputs(encoded.substr(0, encoded.size() - 3)).has_value());
}

}  // namespace
}  // namespace wg::journal
