# The program's layers, lowest first, and what each may include: its own
# headers and those of the layers it names, nothing else. Each layer is one
# library that links exactly the layers it names, so naming only layers that
# come before it keeps the graph free of cycles. A layer is the folder of its
# name under src/, except the files a layer claims by name (a path under src/
# without its extension), which belong to that layer wherever they lie.
set(QUILLOMAR_LAYERS core webguard ui window contacts campaign_tables media whatsapp campaigns maintenance app)

set(QUILLOMAR_LAYER_core_USES "")
set(QUILLOMAR_LAYER_webguard_USES core)
set(QUILLOMAR_LAYER_ui_USES core)
set(QUILLOMAR_LAYER_window_USES core ui)
set(QUILLOMAR_LAYER_contacts_USES core)
# What the account registry, the attachment store and the support report ask
# of the campaign tables, below the engine that drives the sessions.
set(QUILLOMAR_LAYER_campaign_tables_USES core)
set(QUILLOMAR_LAYER_campaign_tables_FILES campaigns/usage campaigns/limits)
set(QUILLOMAR_LAYER_media_USES core campaign_tables)
set(QUILLOMAR_LAYER_whatsapp_USES core contacts media campaign_tables)
set(QUILLOMAR_LAYER_campaigns_USES core contacts media whatsapp campaign_tables)
set(QUILLOMAR_LAYER_maintenance_USES core contacts media whatsapp campaign_tables)
# The composition root: start-up, the route table and the handler chain.
set(QUILLOMAR_LAYER_app_USES core webguard ui window contacts campaign_tables media whatsapp campaigns maintenance)
