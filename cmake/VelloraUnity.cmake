# In a batched build, the files of one target are compiled together in batches of VELLORA_UNITY_BATCH. Names
# that several files of a target define at file scope (helpers and constants in anonymous namespaces) would meet
# in one translation unit, so each file below lists the names it shares with others, and files that share a name
# never share a batch. A file that fails to compile in a batch with "redefinition of", "is ambiguous" or a like
# error gets a line here naming what clashes (one key per name; a file whose header brings the name in lists it
# too).
set(VELLORA_UNITY_CLASHES
    "src/app/AppController.cpp staticClassInfo tr trTable"
    "src/app/AppControllerAudioMenus.cpp builtItem tr trTable"
    "src/app/AppControllerCommands.cpp command_table tr trTable"
    "src/app/AppControllerImport.cpp trTable"
    "src/app/AppControllerMenus.cpp builtItem tr"
    "src/app/AppControllerModes.cpp kMarksVisible kUpNextVisible"
    "src/app/AppControllerSettings.cpp tr"
    "src/app/AppDelegate.cpp staticClassInfo tr"
    "src/app/AppDelegateCommands.cpp command_table"
    "src/app/AppPanes.cpp return_type_overloads"
    "src/app/AppWindowControllers.cpp return_type_overloads"
    "src/app/MacAudioDevicePrefsViewController.cpp tr"
    "src/app/MacLyricsPreferencesViewController.cpp tr"
    "src/app/MacLyricsViewController.cpp tr"
    "src/app/MacPlaybackSettingsViewController.cpp tr"
    "src/app/MacPreferencePanes.cpp tr"
    "src/app/MacTopToolbarViewController.cpp tr"
    "src/app/MacTunesAndMarksSideBarViewController.cpp kMarksVisible kUpNextVisible staticClassInfo"
    "src/app/MainWindowInterface.cpp named"
    "src/app/MarkNavigationPanelViewController.cpp tr"
    "src/app/PreferencesWindowController.cpp tr"
    "src/app/TunesNavigationViewController.cpp tr"
    "src/app/VelloraAboutWindowController.cpp tr"
    "src/audio/CVNAudioDevice.cpp staticClassInfo"
    "src/audio/CVNAudioDeviceManager.cpp staticClassInfo"
    "src/audio/CVNAudioFileAnalyzer.cpp kRate"
    "src/audio/CVNAudioSegment.cpp staticClassInfo"
    "src/audio/CVNQueue.cpp staticClassInfo"
    "src/audio/CVNTimeStretchAudioPlayer.cpp staticClassInfo"
    "src/audio/CVNTimeStretchAudioPlayerGraph.cpp kRate"
    "src/audio/scheduling/CVNAudioFileLocation.cpp kFrameKey kTimeKey staticClassInfo"
    "src/audio/scheduling/CVNAudioPlaybackEngine.cpp kFrameKey staticClassInfo"
    "src/audio/scheduling/CVNAudioPlaybackEngineSchedule.cpp kTimeKey"
    "src/audio/scheduling/CVNAudioPlaybackMark.cpp staticClassInfo"
    "src/backup/CloudBackupWindowController.cpp localized localizedTable named"
    "src/backup/CloudRestoreWindowController.cpp localized localizedTable named"
    "src/equalizer/CVNEqualizerData.cpp kFilters staticClassInfo"
    "src/equalizer/CVNEqualizerFilter.cpp staticClassInfo"
    "src/equalizer/CVNEqualizerFilterData.cpp staticClassInfo"
    "src/equalizer/CVNEqualizerFilterList.cpp kFilters"
    "src/equalizer/CVNEqualizerFilterSteps.cpp localized"
    "src/equalizer/CVNEqualizerPreset.cpp kFilters staticClassInfo"
    "src/equalizer/EqualizerController.cpp kFilters staticClassInfo"
    "src/equalizer/EqualizerControllerPresets.cpp tr"
    "src/export/AudioExportController.cpp staticClassInfo"
    "src/export/MacExportSavePanelAccessoryViewController.cpp named staticClassInfo"
    "src/media-library/CVNIMediaEntity.cpp staticClassInfo"
    "src/media-library/CVNIMediaItem.cpp staticClassInfo"
    "src/media-library/CVNIMediaItemArtwork.cpp staticClassInfo"
    "src/media-library/CVNIMediaItemCollection.cpp staticClassInfo"
    "src/media-library/CVNIMediaLibrary.cpp staticClassInfo"
    "src/media-library/CVNIMediaPlaylist.cpp staticClassInfo"
    "src/media-library/CVNIMediaPredicate.cpp staticClassInfo"
    "src/media-library/CVNIMediaQuery.cpp staticClassInfo"
    "src/media-library/CVNIMediaQuerySection.cpp staticClassInfo"
    "src/media-library/CVNIMusicPlayerController.cpp staticClassInfo"
    "src/media-library/CVNINowPlayingInfoCenter.cpp staticClassInfo"
    "src/media-library/CVNIPlaylistMediaItem.cpp staticClassInfo"
    "src/media-library/MediaLibrarySupport.cpp localized"
    "src/midi/MacMidiPreferencesViewController.cpp localized staticClassInfo tr"
    "src/midi/VelloraMIDICommand.cpp staticClassInfo"
    "src/midi/VelloraMidiController.cpp staticClassInfo"
    "src/model/CVNAudioMark.cpp kType staticClassInfo tr"
    "src/model/CVNAudioMarkLabel.cpp staticClassInfo"
    "src/model/CVNConfigData.cpp staticClassInfo tr"
    "src/model/CVNConfigDataProvider.cpp return_type_overloads"
    "src/model/CVNEqualizerDataForms.cpp return_type_overloads"
    "src/model/CVNEqualizerPresetLists.cpp return_type_overloads"
    "src/model/CVNManagedRecord.cpp staticClassInfo"
    "src/model/CVNMediaItemLocalData.cpp kAssetURL kCachedURL kConfig kProgress kStatus referenceDate staticClassInfo tr"
    "src/model/CVNMediaItemLocalDataDictionary.cpp referenceDate"
    "src/model/CVNMediaItemLocalDataFiles.cpp kAssetURL kCachedURL kConfig kProgress kStatus"
    "src/model/CVNMediaPlaylist.cpp kMediaItems kType staticClassInfo"
    "src/model/CVNMediaStoreLookup.cpp return_type_overloads"
    "src/model/CVNModel16Migration.cpp kConfig"
    "src/model/CVNPlaybackParams.cpp staticClassInfo"
    "src/model/CVNPlaybackParamsTexts.cpp tr"
    "src/model/CVNSongListRecord.cpp kMediaItems staticClassInfo"
    "src/model/ZOVStats.cpp return_type_overloads"
    "src/online/CVNDownloadsWindowController.cpp tr"
    "src/online/CVNURLDownload.cpp tr"
    "src/online/CVNURLDownloadManager.cpp return_type_overloads"
    "src/online/MacLessonMenuViewControllers.cpp localized"
    "src/online/MacWebViewWindowController.cpp tr"
    "src/online/OnlineServices.cpp tr"
    "src/online/PartnersDataController.cpp return_type_overloads"
    "src/online/VelloraDownloadURLHandler.cpp tr"
    "src/online/ZOVManager.cpp return_type_overloads"
    "src/platform/appkit/ViewController.cpp staticClassInfo"
    "src/platform/dsp/filters/ButterworthFilters.cpp passParams shelf shelfParams"
    "src/platform/dsp/filters/RbjFilters.cpp passParams shelf shelfParams"
    "src/platform/foundation/Object.cpp staticClassInfo"
    "src/platform/objectstore/ManagedObject.cpp staticClassInfo"
    "src/platform/objectstore/ManagedObjectContext.cpp staticClassInfo"
    "src/playback/AudioPlaybackController.cpp controllerOf staticClassInfo"
    "src/playback/AudioPlaybackControllerCurrentItem.cpp controllerOf"
    "src/playback/AudioPlaybackControllerMarkDisplay.cpp localized"
    "src/store/AudioImportController.cpp g_shared g_sharedLock staticClassInfo"
    "src/store/AudioImportTracker.cpp staticClassInfo"
    "src/store/CVNFileImport.cpp g_shared g_sharedLock localized staticClassInfo"
    "src/store/CVNFolderAccessPanel.cpp localized"
    "src/store/CVNMediaController.cpp g_sharedLock localized staticClassInfo"
    "src/store/CVNMediaControllerArrangedSongs.cpp localized"
    "src/store/CVNMediaControllerAudioCache.cpp localized"
    "src/store/CVNMediaControllerConfigSetup.cpp localized"
    "src/store/CVNMediaControllerDeletion.cpp localized"
    "src/store/CVNMediaControllerPlaylistMoves.cpp localized"
    "src/store/CVNMediaControllerPlaylistTree.cpp localized"
    "src/store/CVNMediaControllerSongs.cpp localized"
    "src/store/CVNMediaControllerStore.cpp localized"
    "src/store/CVNMediaLibraryBridge.cpp localized"
    "src/store/CVNMigrationManager.cpp kConfig"
    "src/store/CVNPlaylistTreeSupport.cpp localized"
    "src/store/CVNStoreLibraryMaintenance.cpp localized"
    "src/store/TSLibraryImport.cpp staticClassInfo"
    "src/ui/equalizer/CVNEqualizerControlHelper.cpp staticClassInfo"
    "src/ui/equalizer/CVNEqualizerControlManager.cpp staticClassInfo"
    "src/ui/equalizer/CVNEqualizerControlValues.cpp loc staticClassInfo using_declarations"
    "src/ui/equalizer/CVNEqualizerGraphHostView.cpp art"
    "src/ui/equalizer/MacEqualizerChoiceViewController.cpp loc using_declarations"
    "src/ui/equalizer/MacEqualizerControlViewController.cpp loc named using_declarations"
    "src/ui/equalizer/MacEqualizerPresets.cpp loc named using_declarations"
    "src/ui/equalizer/MacEqualizerViewController.cpp art kInitialAndNew loc named using_declarations"
    "src/ui/library/CVNLibraryCells.cpp folder kColumnCount"
    "src/ui/library/CVNLibraryModels.cpp kColumnCount"
    "src/ui/library/CVNLibraryRules.cpp kColumnCount tr"
    "src/ui/library/ITunesBaseViewController.cpp kColumnCount staticClassInfo"
    "src/ui/library/ITunesViewControllers.cpp staticClassInfo"
    "src/ui/library/MacTunesOutlineViewController.cpp playlistOfNode staticClassInfo typeOf"
    "src/ui/library/MacTunesOutlineViewControllerDrops.cpp playlistOfNode typeOf"
    "src/ui/library/MacTunesOutlineViewControllerSongs.cpp kColumnCount"
    "src/ui/library/MacUpNextQueueViewController.cpp staticClassInfo"
    "src/ui/library/MediaSearchViewController.cpp localized staticClassInfo"
    "src/ui/marks/BasicLoopPanelViewController.cpp tr"
    "src/ui/marks/CVNAudioMarkProxy.cpp kNew staticClassInfo"
    "src/ui/marks/CVNNameValue.cpp staticClassInfo"
    "src/ui/marks/JumpToPositionWindowController.cpp tr"
    "src/ui/marks/MacAudioMarkPresetListEditorViewController.cpp loc staticClassInfo"
    "src/ui/marks/MacLoopTrainerSettingsViewController.cpp tr"
    "src/ui/marks/MacMarksEditorViewController.cpp kInitialAndNew loc named ordered staticClassInfo"
    "src/ui/marks/MacMarksSwitcherViewController.cpp kInitialAndNew loc staticClassInfo"
    "src/ui/marks/MacMarksTableCellView.cpp kInitialAndNew loc ordered"
    "src/ui/marks/MacMarksTableViewController.cpp kInitialAndNew kNew loc staticClassInfo"
    "src/ui/marks/TempoPitchViewController.cpp tr"
    "src/ui/toolkit/CVNBezelDrawings.cpp grey"
    "src/ui/toolkit/CVNKnobFaceDrawings.cpp grey"
    "src/ui/toolkit/MacAudioBaseViewController.cpp staticClassInfo"
    "src/ui/toolkit/MacPreferencesBaseViewController.cpp staticClassInfo"
    "src/ui/toolkit/MacTunesProgressWindowController.cpp staticClassInfo"
    "src/ui/waveform/MacBaseWaveformViewController.cpp localized staticClassInfo"
    "src/ui/waveform/MacScrubberWaveformViewController.cpp staticClassInfo"
    "src/ui/waveform/MacWaveformControl.cpp staticClassInfo"
    "src/ui/waveform/MacZoomedWaveformViewController.cpp staticClassInfo"
    "src/utilities/CVNBindingManager.cpp staticClassInfo"
    "src/utilities/CVNCoreDataManager.cpp g_shared g_sharedLock"
    "src/utilities/CVNFileManager.cpp folder"
    "src/utilities/CVNKeyValueObserver.cpp staticClassInfo"
    "tests/app/AppControllerTest.cpp Counter"
    "tests/app/ModeContainerAndSideBarTest.cpp Counter"
    "tests/app/ScenarioBackupTest.cpp kM kShift"
    "tests/app/ScenarioDownloadTest.cpp readAll"
    "tests/app/ScenarioExportTest.cpp kBecameKey kShift kUp"
    "tests/app/ScenarioMarksListTest.cpp kM"
    "tests/app/ScenarioMarksPanelsTest.cpp kA"
    "tests/app/ScenarioMarksTrainerTest.cpp kA kPeriod"
    "tests/app/ScenarioMenusTest.cpp kA kPeriod kUp"
    "tests/app/ScenarioMidiTest.cpp kBecameKey"
    "tests/app/ScenarioTest.cpp kBecameKey"
    "tests/app/screens/BackupScreens.cpp song"
    "tests/artwork/LabelLookupTest.cpp named"
    "tests/audio/CVNAudioFileAnalyzerTest.cpp readAll"
    "tests/audio/CVNAudioGraphTest.cpp kRate"
    "tests/audio/CVNAudioNotificationsRealTimeTest.cpp RecordingEngine"
    "tests/audio/CVNAudioNotificationsTest.cpp RecordingEngine kRate"
    "tests/audio/CVNAudioSegmentTest.cpp KeyCounter"
    "tests/audio/CVNTimeStretchAudioPlayerConcurrencyTest.cpp kRate"
    "tests/audio/CVNTimeStretchAudioPlayerExportTest.cpp Heard"
    "tests/audio/CVNTimeStretchAudioPlayerStampTest.cpp kRate"
    "tests/audio/CVNTimeStretchAudioPlayerTest.cpp KeyCounter kRate"
    "tests/audio/scheduling/CVNAudioPlaybackEngineExecutionTest.cpp FakeController staticClassInfo"
    "tests/audio/scheduling/CVNAudioPlaybackEngineTest.cpp FakeController staticClassInfo"
    "tests/backup/BackupWindowsTest.cpp folder list song"
    "tests/backup/VelloraBackupAppServicesTest.cpp writeFile"
    "tests/backup/VelloraCloudBackupDataTest.cpp folder list song"
    "tests/backup/VelloraCloudSyncControllerTest.cpp song"
    "tests/equalizer/EqualizerRenderConcurrencyTest.cpp kFrames"
    "tests/equalizer/EqualizerReplacementConcurrencyTest.cpp kFrames"
    "tests/media-library/CVNIMediaLibraryTest.cpp music titles"
    "tests/media-library/CVNIMediaQueryTest.cpp list music song titles"
    "tests/online/PartnersDataControllerTest.cpp titles"
    "tests/platform/appkit/ResponderChainTest.cpp staticClassInfo"
    "tests/platform/audio/ExtAudioFileTest.cpp floatClient readAll"
    "tests/platform/audio/FFmpegInputTest.cpp floatClient"
    "tests/platform/dsp/TimeStretcherTest.cpp kRate"
    "tests/platform/dsp/filters/FilterDesignTests.cpp kFs"
    "tests/platform/dsp/filters/FilterProcessingTests.cpp kFs"
    "tests/platform/objectstore/PredicateTest.cpp song"
    "tests/playback/AudioPlaybackControllerLoopScenarioTest.cpp kRate"
    "tests/playback/AudioPlaybackControllerLoopTest.cpp Heard"
    "tests/playback/AudioPlaybackControllerMarksTest.cpp Counter"
    "tests/playback/AudioPlaybackControllerQueueTest.cpp Counter"
    "tests/playback/AudioPlaybackControllerTransportTest.cpp Heard"
    "tests/store/CVNMediaControllerAudioCacheTest.cpp return_type_overloads writeFile"
    "tests/store/CVNMediaControllerOpeningTest.cpp keptAsideFiles readAll return_type_overloads writeFile"
    "tests/store/CVNMediaControllerRepairsTest.cpp writeFile"
    "tests/store/CVNStoreMigrationTest.cpp kConfig keptAsideFiles readAll"
    "tests/support/TestObjects.cpp staticClassInfo"
    "tests/ui/library/MusicLibraryViewsTest.cpp staticClassInfo"
    "tests/ui/library/SortIndexControllersTest.cpp staticClassInfo"
    "tests/ui/toolkit/MacAudioBaseViewControllerTest.cpp staticClassInfo"
    "tests/ui/toolkit/SheetsTest.cpp staticClassInfo"
    "tests/ui/toolkit/gallery/ToolkitGallery.cpp staticClassInfo"
    "tests/utilities/CVNBindingManagerTest.cpp staticClassInfo"
)

# Files compiled on their own, outside any batch: some compile in one but then behave otherwise, as when a
# neighbour's helper is the better overload for one of their calls.
set(VELLORA_UNITY_ALONE
    bench/audio/StretchBench.cpp
    bench/store/StoreBench.cpp
    src/artwork/VelloraLogoDrawing.cpp
    src/platform/foundation/PropertyList.cpp
    src/playback/AudioPlaybackControllerMarkNavigation.cpp
    src/utilities/CVNPrefixSetup.cpp
    tests/app/screens/EqualizerPaneScreens.cpp
    tests/app/screens/MarksListScreens.cpp
    tests/audio/CVNReadAheadReaderTest.cpp
    tests/fuzz/MediaTagsFuzzer.cpp
    tests/platform/foundation/PropertyListTest.cpp
    tests/ui/marks/MarksListTest.cpp
    tests/ui/waveform/WaveformPanesTest.cpp
)

# Every directory added so far, to reach every target.
function(vellora_added_directories dir out)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    set(all ${subdirs})
    foreach(sub IN LISTS subdirs)
        vellora_added_directories(${sub} more)
        list(APPEND all ${more})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()

# Puts each C++ file of the target in the first batch that has room and shares none of its names; a file that
# another target of its folder has already placed keeps that batch (a subset of a batch clashes with nothing).
function(vellora_unity_group target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    # Files that share names are placed first, each starting or joining a batch, and the others fill them up.
    set(clashing)
    set(plain)
    foreach(source IN LISTS sources)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
        if(DEFINED VELLORA_UNITY_NAMES_${relative})
            list(APPEND clashing ${source})
        else()
            list(APPEND plain ${source})
        endif()
    endforeach()
    set(count 0)
    foreach(source IN LISTS clashing plain)
        if(NOT source MATCHES "\\.(cpp|cxx|cc)$")
            continue()
        endif()
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
        if(relative MATCHES "^\\.\\./" OR relative IN_LIST VELLORA_UNITY_ALONE)
            continue()
        endif()
        get_source_file_property(placed ${path} TARGET_DIRECTORY ${target} UNITY_GROUP)
        if(placed)
            continue()
        endif()
        set(names ${VELLORA_UNITY_NAMES_${relative}})
        set(chosen -1)
        if(count GREATER 0)
            math(EXPR last "${count} - 1")
            foreach(g RANGE ${last})
                if(size_${g} LESS VELLORA_UNITY_BATCH)
                    set(free TRUE)
                    foreach(name IN LISTS names)
                        if(name IN_LIST names_${g})
                            set(free FALSE)
                            break()
                        endif()
                    endforeach()
                    if(free)
                        set(chosen ${g})
                        break()
                    endif()
                endif()
            endforeach()
        endif()
        if(chosen EQUAL -1)
            set(chosen ${count})
            math(EXPR count "${count} + 1")
            set(size_${chosen} 0)
            set(names_${chosen})
        endif()
        math(EXPR size_${chosen} "${size_${chosen}} + 1")
        list(APPEND names_${chosen} ${names})
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_${chosen})
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

function(vellora_unity_apply)
    foreach(row IN LISTS VELLORA_UNITY_CLASHES)
        separate_arguments(words UNIX_COMMAND "${row}")
        list(POP_FRONT words file)
        set(VELLORA_UNITY_NAMES_${file} ${words})
    endforeach()
    vellora_added_directories(${PROJECT_SOURCE_DIR} added)
    foreach(dir IN LISTS added)
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            get_target_property(unity ${target} UNITY_BUILD)
            if(unity AND NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
                vellora_unity_group(${target})
            endif()
        endforeach()
    endforeach()
endfunction()
