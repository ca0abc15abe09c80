#pragma once

#include <glib.h>

namespace tavrin {

// Sends every record of GLib, GTK and WebKit into the installer's log instead of standard
// error: the log domain is the target ("GLib" when there is none), the level is mapped onto the
// log's (ERROR and CRITICAL to ERROR, WARNING to WARN, MESSAGE and INFO to INFO, DEBUG to
// DEBUG). GLib takes one writer per process, before its first record; later calls do nothing.
void route_glib_log();

// The writer that route_glib_log installs.
GLogWriterOutput write_glib_record(GLogLevelFlags level, const GLogField* fields, gsize count,
                                   gpointer data);

}  // namespace tavrin
