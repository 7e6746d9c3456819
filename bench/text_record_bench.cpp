// Decoding of the device's text records, the most frequent unit of a busy receiver.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "proto/proto_frame.h"

namespace {

// The mix of a receiver that hears many aircraft: mostly full aircraft records.
const std::vector<std::string> kLines = {
    "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23,CAFE\r\n",
    "#A:3C6586,0,DLH4AB,7000,50.03343,8.57063,4025,271.5,180,-640,42,37,12,8A,4100,3\r\n",
    "#A:4CA9F1,1,RYR81QT,2041,53.42131,-6.27007,0,92.1,14,0,61,55,4,8A,25,3\r\n",
    "#U:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567,542\r\n",
    "#M:440123,48.35382,11.78609,12500,45,310,35.2,88,0\r\n",
    "#A:AABBCD,FFF,EZY21,1200,-51.2,-14.6,32000,352,400,-1000,560,540,58,FFF\r\n",
    "#G:45.1,10.0,350,7,1\r\n",
    "#T:43200\r\n",
};

void BM_DecodeTextRecords(benchmark::State& state) {
  size_t bytes = 0;
  int64_t records = 0;
  for (auto _ : state) {
    for (const std::string& line : kLines) {
      tProtoFrame frame(line);
      benchmark::DoNotOptimize(frame);
      bytes += line.size();
    }
    records += static_cast<int64_t>(kLines.size());
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DecodeTextRecords);

}  // namespace
