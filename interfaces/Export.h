// Marks what a host or a plug-in may reach; everything else stays hidden.
#pragma once

#define PYX_EXPORT __attribute__((visibility("default")))
