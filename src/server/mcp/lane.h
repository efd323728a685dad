// How a request waits before it runs, as its server states it from the message alone.

#ifndef OSTREL_SERVER_MCP_LANE_H_
#define OSTREL_SERVER_MCP_LANE_H_

namespace ostrel::mcp {

enum class Lane {
  // Starts as soon as it is read and never waits.
  kAtOnce,
  // Starts at once to weigh its work: a small one runs then; a large one hands its job
  // over to wait for one of the few heavy places.
  kHeavy,
  // Starts at once to check its arguments: a refused one answers then; one that passes
  // hands its job over to wait for its turn, writes running one at a time in the order
  // read.
  kWrite,
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_LANE_H_
