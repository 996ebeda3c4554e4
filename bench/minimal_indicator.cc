// The yardstick for the companion's footprint: a bare GTK + AppIndicator
// process with the same menu, icon and title, and nothing else.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

// Puts one indicator in the panel with a menu built from a table of strings, then stays in
// gtk_main. No item has a handler and nothing quits the loop, so the process idles until it is
// killed.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // argv[1]: a folder holding the icon as mirravel-connected.png.
  AppIndicator* indicator = app_indicator_new("mirravel-bench", "mirravel-connected",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (argc > 1) app_indicator_set_icon_theme_path(indicator, argv[1]);
  app_indicator_set_title(indicator, "Mirravel — Connected as “Dev User”");
  GtkWidget* menu = gtk_menu_new();
  const char* titles[] = {"Connected as “Dev User”", "-", "Approve new browser…", "Confirm on this Mac…",
                          "Connector request…", "Open Mirravel", "Open in your browser", "Restart the hub",
                          "Show logs", "Mirravel hub isn't running — help…", "-", "*Start when I log in", "-",
                          "Close Mirravel Desktop"};
  for (const char* title : titles) {
    GtkWidget* item;
    if (title[0] == '-') {
      item = gtk_separator_menu_item_new();
    } else if (title[0] == '*') {
      item = gtk_check_menu_item_new_with_label(title + 1);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    } else {
      item = gtk_menu_item_new_with_label(title);
    }
    gtk_widget_set_tooltip_text(item, title);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    // GTK menu items start hidden, so the one containing "help…" is in the menu but takes no
    // visible row.
    if (std::string(title).find("help…") == std::string::npos) gtk_widget_show(item);
  }
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  gtk_main();
}
