// A screen reader's listening for the window tests: it hears every event of the desktop's
// accessible objects and reads the object each names (its name, role, states and children),
// as a screen reader does, until it is ended. "listening" on standard output once registered.
#include <atspi/atspi.h>

#include <cstdio>
#include <initializer_list>

namespace {

constexpr int MOST_CHILDREN_READ = 64;

void read_named(AtspiAccessible* object) {
  g_free(atspi_accessible_get_name(object, nullptr));
  atspi_accessible_get_role(object, nullptr);
  if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) g_object_unref(states);
}

// Its name, role and states, and those of the objects it is related to (the label of a scale).
void read_object(AtspiAccessible* object) {
  read_named(object);
  GArray* relations = atspi_accessible_get_relation_set(object, nullptr);
  if (!relations) return;
  for (guint i = 0; i < relations->len; ++i) {
    AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
    for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t)
      if (AtspiAccessible* target = atspi_relation_get_target(relation, t)) {
        read_named(target);
        g_object_unref(target);
      }
    g_object_unref(relation);
  }
  g_array_free(relations, TRUE);
}

void heard(AtspiEvent* event, void* /*data*/) {
  AtspiAccessible* source = event->source;
  if (source) {
    read_object(source);
    const int children = atspi_accessible_get_child_count(source, nullptr);
    for (int i = 0; i < children && i < MOST_CHILDREN_READ; ++i)
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(source, i, nullptr)) {
        read_object(child);
        g_object_unref(child);
      }
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace

int main() {
  if (atspi_init() < 0) return 1;
  AtspiEventListener* listener = atspi_event_listener_new(heard, nullptr, nullptr);
  for (const char* type : {"object:", "window:", "focus:"})
    if (!atspi_event_listener_register(listener, type, nullptr)) return 1;
  std::puts("listening");
  std::fflush(stdout);
  atspi_event_main();
  return 0;
}
