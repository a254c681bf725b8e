// Compare the two times: inserting into a table whose only free slot is the last of 65535 must
// cost less than ten times an insert into an empty table. Each iteration inserts one object and
// removes it again, so both tables keep their shape.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/frame/HandleTable.h"

namespace pellan {
namespace {

class BenchObject : public EngineObject {
  public:
    EngineObjectType type() const override { return EngineObjectType::SecureData; }
    void release() override {}
};

void InsertAndRemove(benchmark::State& state, HandleTable& table) {
    BenchObject object;
    for (auto _ : state) {
        const EngineHandle handle = table.Insert(&object);
        benchmark::DoNotOptimize(handle);
        table.Remove(handle);
    }
}

void BM_InsertIntoEmptyTable(benchmark::State& state) {
    HandleTable table;
    InsertAndRemove(state, table);
}
BENCHMARK(BM_InsertIntoEmptyTable);

void BM_InsertIntoAlmostFullTable(benchmark::State& state) {
    HandleTable table;
    std::vector<std::unique_ptr<BenchObject>> live(HandleTable::kMaxSlots);
    EngineHandle last = 0;
    for (auto& object : live) {
        object = std::make_unique<BenchObject>();
        last = table.Insert(object.get());
    }
    // The free slot a linear scan would reach last.
    table.Remove(last);
    InsertAndRemove(state, table);
}
BENCHMARK(BM_InsertIntoAlmostFullTable);

}  // namespace
}  // namespace pellan
