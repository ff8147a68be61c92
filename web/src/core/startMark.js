// Marks when the page's script starts, so start-up time can be measured from outside. Imported
// first, so that it runs before the modules that wait for the settings file.
performance.mark('vantori:script-start')
