.onLoad <- function(libname, pkgname) {
  set_threads_at_load()
  # The parsnip engine is registered with parsnip whenever both packages are
  # loaded, in whichever order they come.
  if (isNamespaceLoaded("parsnip")) register_parsnip_engine_quietly()
  setHook(packageEvent("parsnip", "onLoad"), function(...) {
    if (isNamespaceLoaded("veltrask")) register_parsnip_engine_quietly()
  })
}

# A parsnip too old for the engine must not stop veltrask from loading.
register_parsnip_engine_quietly <- function() {
  tryCatch(register_parsnip_engine(), error = function(e) {
    packageStartupMessage("veltrask: parsnip engine not registered: ", conditionMessage(e))
  })
}
