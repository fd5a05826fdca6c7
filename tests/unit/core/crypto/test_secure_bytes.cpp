// The buffer's memory is looked at by the allocator beneath it, at the moment each
// block is handed back: a wiped block is all zeros there.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "core/crypto/secure_bytes.hpp"

namespace corvane::crypto {
namespace {

struct Release {
  std::size_t size;
  bool all_zero;
};
std::vector<Release>& releases() {
  static std::vector<Release> seen;
  return seen;
}

template <class T>
struct InspectingAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  InspectingAllocator() = default;
  template <class U>
  InspectingAllocator(const InspectingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    auto* bytes = reinterpret_cast<const unsigned char*>(p);
    bool zero = std::all_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b == 0; });
    releases().push_back({n * sizeof(T), zero});
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const InspectingAllocator<U>&) const {
    return true;
  }
};

using InspectedSecret = BasicSecureBytes<InspectingAllocator<std::uint8_t>>;
constexpr std::string_view k_secret = "correct horse battery staple";

class SecureBytesWipe : public ::testing::Test {
 protected:
  void SetUp() override { releases().clear(); }
};

TEST_F(SecureBytesWipe, InspectorSeesContentOfAnUnwipedBlock) {
  // Control: the same allocator under a plain vector reports the secret still there.
  {
    std::vector<std::uint8_t, InspectingAllocator<std::uint8_t>> plain(k_secret.begin(),
                                                                       k_secret.end());
  }
  ASSERT_EQ(releases().size(), 1u);
  EXPECT_FALSE(releases()[0].all_zero);
}

TEST_F(SecureBytesWipe, DestructionWipesTheWholeCapacity) {
  {
    auto secret = InspectedSecret::from_text(k_secret);
    secret.append(as_bytes("!"));  // capacity now beyond the size
    ASSERT_GT(secret.capacity(), secret.size());
    releases().clear();
  }
  ASSERT_EQ(releases().size(), 1u);
  EXPECT_TRUE(releases()[0].all_zero);
  EXPECT_GE(releases()[0].size, k_secret.size() + 1);
}

TEST_F(SecureBytesWipe, GrowingWipesTheOldBlock) {
  auto secret = InspectedSecret::from_text(k_secret);
  secret.append(as_bytes(k_secret));
  ASSERT_EQ(releases().size(), 1u);
  EXPECT_TRUE(releases()[0].all_zero);
  EXPECT_EQ(secret.text(), std::string(k_secret) + std::string(k_secret));
}

TEST_F(SecureBytesWipe, MovedFromHoldsNothingAndMoveAssignmentWipesTheTarget) {
  auto source = InspectedSecret::from_text(k_secret);
  auto target = InspectedSecret::from_text("old key material");
  target = std::move(source);
  ASSERT_EQ(releases().size(), 1u);  // the target's old block
  EXPECT_TRUE(releases()[0].all_zero);
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(source.capacity(), 0u);
  EXPECT_EQ(target.text(), k_secret);

  InspectedSecret moved(std::move(target));
  EXPECT_EQ(target.capacity(), 0u);  // NOLINT(bugprone-use-after-move)
  moved.clear();
  ASSERT_EQ(releases().size(), 2u);
  EXPECT_TRUE(releases()[1].all_zero);
}

TEST_F(SecureBytesWipe, ShrinkWipesTheDroppedBytesAtOnce) {
  auto secret = InspectedSecret::from_text(k_secret);
  secret.resize(4);
  EXPECT_EQ(secret.text(), "corr");
  EXPECT_TRUE(releases().empty());  // the block is kept...
  // ...but the dropped bytes, still inside the live block, are zero already.
  const unsigned char* block = secret.data();
  EXPECT_TRUE(
      std::all_of(block + 4, block + k_secret.size(), [](unsigned char b) { return b == 0; }));
}

TEST(SecureBytes, CloneAndCompare) {
  auto a = SecureBytes::from_text(k_secret);
  SecureBytes b = a.clone();
  EXPECT_TRUE(a == b);
  b[0] ^= 1;
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == SecureBytes::from_text("correct"));
  EXPECT_EQ(SecureBytes(3).view().size(), 3u);
  EXPECT_EQ(SecureBytes(3)[2], 0);
}

}  // namespace
}  // namespace corvane::crypto
