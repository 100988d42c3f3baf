// The floors that the engine figures are measured against, in the same binary and run.
//  (a) the serial chain alone: eight dependent wrapped additions of 1/8 per frame, the cost of
//      the literal read position walk with nothing else;
//  (d) memory alone: sixteen ring loads, two eight-term sums and two stores per frame, no chain.
#pragma once

namespace vexal::bench {

void registerFloorKernels();

}  // namespace vexal::bench
