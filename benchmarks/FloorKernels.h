// The floors that the engine figures are measured against, in the same binary and run.
//  (a) the serial chain alone: eight dependent wrapped additions of 1/8 per frame, the cost of
//      the literal read position walk with nothing else;
//  (d) memory alone: sixteen ring loads, two eight-term sums and two stores per frame, no chain;
//      and, for many instances, an idle instance's memory traffic per block with next to no
//      arithmetic (instances/floor-memory/...), the floor that many idle instances approach.
#pragma once

namespace vexal::bench {

void registerFloorKernels();

}  // namespace vexal::bench
