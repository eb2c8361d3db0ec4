# One static library per source folder, named vantix_<folder>. Its headers are included by the
# folder's name ("model/Instrument.h"), so every include shows which way the arrow points.
function(vantix_add_library folder)
    add_library(vantix_${folder} STATIC ${ARGN})
    target_include_directories(vantix_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
