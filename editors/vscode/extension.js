// Starts harbrin-debug in its Debug Adapter Protocol mode for every "harbrin" debug session.
// The debugger itself is the program; this file only tells the editor how to start it.
'use strict';
const vscode = require('vscode');

function activate(context) {
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('harbrin', {
      createDebugAdapterDescriptor() {
        const program = vscode.workspace.getConfiguration('harbrin').get('debuggerPath') || 'harbrin-debug';
        return new vscode.DebugAdapterExecutable(program, ['--dap']);
      },
    }));
}

function deactivate() {}

module.exports = { activate, deactivate };
