// The attached adapters as the programmer reads them from the driver's list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "programmer/adapters.h"

namespace programmer {
namespace {

std::vector<IceAdapterInfo> g_list;
int g_calls = 0;

IceAdapterInfo Entry(const char* path, const char* serial, uint8_t state, uint16_t productId = ICE_PRODUCT_ID) {
  IceAdapterInfo a;
  std::memset(&a, 0, sizeof a);
  std::strncpy(a.path, path, sizeof a.path - 1);
  std::strncpy(a.serialNumber, serial, sizeof a.serialNumber - 1);
  a.state = state;
  a.productId = productId;
  a.firmwareMajor = 0x02;
  a.firmwareMinor = 0x43;
  return a;
}

int FakeList(IceAdapterInfo* list, int capacity) {
  ++g_calls;
  for (int i = 0; i < capacity && static_cast<size_t>(i) < g_list.size(); ++i) list[i] = g_list[static_cast<size_t>(i)];
  return static_cast<int>(g_list.size());
}

int FailingList(IceAdapterInfo*, int) { return -1; }

TEST(AttachedAdapters, EveryStateReadsAndDescribesItself) {
  g_list = {Entry("/dev/hidraw3", "TB0042", ICE_ADAPTER_READY), Entry("/dev/hidraw4", "", ICE_ADAPTER_LOADER, ICE_LOADER_PRODUCT_ID),
            Entry("/dev/hidraw5", "", ICE_ADAPTER_UNAVAILABLE), Entry("sim:/tmp/b", "", ICE_ADAPTER_SILENT)};
  auto adapters = ListAttachedAdapters(&FakeList);
  ASSERT_TRUE(adapters.has_value());
  ASSERT_EQ(adapters->size(), 4u);
  EXPECT_EQ(DescribeAdapter((*adapters)[0]), "/dev/hidraw3 (serial TB0042, firmware 2.43)");
  EXPECT_EQ(DescribeAdapter((*adapters)[1]), "/dev/hidraw4 (firmware loader)");
  EXPECT_EQ(DescribeAdapter((*adapters)[2]), "/dev/hidraw5 (busy or not permitted)");
  EXPECT_EQ(DescribeAdapter((*adapters)[3]), "sim:/tmp/b (firmware version not answered)");
}

TEST(AttachedAdapters, MoreThanTheFirstBufferHoldsAreAllRead) {
  g_list.clear();
  for (int i = 0; i < 20; ++i) g_list.push_back(Entry(("/dev/hidraw" + std::to_string(i)).c_str(), "", ICE_ADAPTER_READY));
  g_calls = 0;
  auto adapters = ListAttachedAdapters(&FakeList);
  ASSERT_TRUE(adapters.has_value());
  ASSERT_EQ(adapters->size(), 20u);
  EXPECT_EQ(adapters->back().path, "/dev/hidraw19");
  EXPECT_EQ(g_calls, 2);
}

TEST(AttachedAdapters, AnUnterminatedFieldIsCutAtItsSize) {
  IceAdapterInfo raw = Entry("", "", ICE_ADAPTER_READY);
  std::memset(raw.path, 'p', sizeof raw.path);
  std::memset(raw.serialNumber, 's', sizeof raw.serialNumber);
  g_list = {raw};
  auto adapters = ListAttachedAdapters(&FakeList);
  ASSERT_TRUE(adapters.has_value());
  EXPECT_EQ((*adapters)[0].path.size(), sizeof raw.path);
  EXPECT_EQ((*adapters)[0].serial.size(), sizeof raw.serialNumber);
}

TEST(AttachedAdapters, CountingAsksForNoEntries) {
  g_list = {Entry("a", "", ICE_ADAPTER_READY), Entry("b", "", ICE_ADAPTER_READY)};
  int capacitySeen = -1;
  static int* seen = nullptr;
  seen = &capacitySeen;
  auto spy = [](IceAdapterInfo* list, int capacity) {
    *seen = capacity;
    return FakeList(list, capacity);
  };
  EXPECT_EQ(CountAttachedAdapters(spy), std::optional<int>(2));
  EXPECT_EQ(capacitySeen, 0);
}

TEST(AttachedAdapters, ALibraryThatCannotListSaysSo) {
  EXPECT_FALSE(ListAttachedAdapters(nullptr).has_value());
  EXPECT_FALSE(ListAttachedAdapters(&FailingList).has_value());
  EXPECT_FALSE(CountAttachedAdapters(nullptr).has_value());
  EXPECT_FALSE(CountAttachedAdapters(&FailingList).has_value());
}

}  // namespace
}  // namespace programmer
