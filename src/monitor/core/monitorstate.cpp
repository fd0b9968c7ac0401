/*
 * Defines the one program-wide state object that the header declares.
 */
#include "monitor/core/monitorstate.h"

namespace korvane {

TMonitorState MonitorState;

}  // namespace korvane
