# The desktop application: the window parts, the dialogs and the application object on top
# of the non-GUI core, the embedded images, the executable build/travonel and its tests.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS gl propgrid aui html ribbon xrc xml core base)
find_package(OpenGL)

# Images and the XRC document become C++ arrays registered in the memory file system.
find_program(TRAVONEL_WXRC NAMES wxrc wxrc-3.2 REQUIRED)
set(TRAVONEL_RESOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources)
file(GLOB TRAVONEL_RESOURCE_IMAGES CONFIGURE_DEPENDS ${TRAVONEL_RESOURCE_DIR}/*.png)
set(TRAVONEL_RESOURCE_CPP ${CMAKE_CURRENT_BINARY_DIR}/wx_resources.cpp)
add_custom_command(
  OUTPUT ${TRAVONEL_RESOURCE_CPP}
  COMMAND ${TRAVONEL_WXRC} -c -o ${TRAVONEL_RESOURCE_CPP} resources.xrc
  WORKING_DIRECTORY ${TRAVONEL_RESOURCE_DIR}
  DEPENDS ${TRAVONEL_RESOURCE_DIR}/resources.xrc ${TRAVONEL_RESOURCE_IMAGES}
  COMMENT "Embedding the images and the XRC document"
  VERBATIM)

file(GLOB TRAVONEL_GUI_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp)
list(REMOVE_ITEM TRAVONEL_GUI_UI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui/nx.cpp)  # core
file(GLOB TRAVONEL_GUI_DIALOG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dialog/*.cpp)
set(TRAVONEL_GUI_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/main_frame.cpp
  ${TRAVONEL_GUI_UI_SOURCES}
  ${TRAVONEL_GUI_DIALOG_SOURCES}
  ${TRAVONEL_RESOURCE_CPP})
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/gl_map.cpp)
  list(APPEND TRAVONEL_GUI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gl_map.cpp)
endif()

# The map canvas and the renderer's platform adapter.
file(GLOB TRAVONEL_GUI_MAP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platforms/wxwidgets/src/*.cpp)
list(APPEND TRAVONEL_GUI_SOURCES ${TRAVONEL_GUI_MAP_SOURCES})

add_library(travonel_gui STATIC ${TRAVONEL_GUI_SOURCES})
target_include_directories(travonel_gui PUBLIC ${CMAKE_SOURCE_DIR}/platforms/wxwidgets/src)
target_link_libraries(travonel_gui PUBLIC travonel_tangram PkgConfig::TRAVONEL_EPOXY travonel_gfx travonel_mouse3d)
add_dependencies(travonel_gui travonel_map_data)
target_include_directories(travonel_gui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The toolkit's headers are not ours to keep warning-free.
target_include_directories(travonel_gui SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(travonel_gui PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(travonel_gui PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(travonel_gui PUBLIC travonel_core ${wxWidgets_LIBRARIES})
if(OpenGL_FOUND)
  target_link_libraries(travonel_gui PUBLIC OpenGL::GL)
endif()

add_executable(travonel ${CMAKE_CURRENT_SOURCE_DIR}/main_entry.cpp)
target_link_libraries(travonel PRIVATE travonel_gui)
set_target_properties(travonel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# GUI tests: each file its own program, run under an X server of its own (tests/gui/gui_harness).
if(NOT TRAVONEL_FUZZ)
  enable_testing()
  find_package(GTest REQUIRED)
  find_package(X11 REQUIRED)  # the tests read what the X server shows
  include(GoogleTest)
  set(TRAVONEL_GUI_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/gui)
  add_library(travonel_gui_harness STATIC ${TRAVONEL_GUI_TEST_DIR}/gui_harness.cpp)
  target_include_directories(travonel_gui_harness PUBLIC ${TRAVONEL_GUI_TEST_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(travonel_gui_harness PUBLIC travonel_gui GTest::gmock GTest::gtest X11::X11)
  file(GLOB TRAVONEL_GUI_TESTS CONFIGURE_DEPENDS ${TRAVONEL_GUI_TEST_DIR}/*_test.cpp)
  foreach(test_source ${TRAVONEL_GUI_TESTS})
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target gui_${test_name})
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE travonel_gui_harness X11::X11)
    # the traffic generator, the container builder and the simulated device are defined later,
    # under tools/
    target_link_libraries(${target} PRIVATE travonel_trafficgen travonel_kfwbuild)
    add_dependencies(${target} devsim)
    target_compile_definitions(${target} PRIVATE DEVSIM_PATH="$<TARGET_FILE:devsim>"
                               TRAVONEL_MAP_DATA_DIR="${CMAKE_BINARY_DIR}/tangram"
                               TRAVONEL_ISLAND_MBTILES="${CMAKE_BINARY_DIR}/tests/map/island.mbtiles")
    add_dependencies(${target} travonel_map_fixture)  # made under tests/map
    # The tests a program runs only in a copy of itself, started by another test, are not listed.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "-tInFolderTest.*"
                         PROPERTIES TIMEOUT 120 LABELS gui)
  endforeach()
endif()
